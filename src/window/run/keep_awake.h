// Keeping the machine from sleeping while a run is under way: the thread execution state on
// Windows, a logind sleep and idle inhibitor on Linux. Call hold() from one thread only (the
// Windows state belongs to the calling thread; the main window uses its worker spawner's).
#pragma once

#include <memory>
#include <string>

namespace orvo::window {

class KeepAwake {
 public:
  virtual ~KeepAwake() = default;
  // Holds the machine awake (on) or lets it sleep again (off). Empty when done; otherwise why the
  // system offers no way to hold it. Never throws.
  virtual std::string hold(bool on) = 0;
  static std::unique_ptr<KeepAwake> system();
};

}  // namespace orvo::window
