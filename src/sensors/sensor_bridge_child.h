// The long-running sensor programs the bridge starts and reads while they run: started hidden
// from their own folder with standard input from the null device and the two output streams as
// pipes read as raw bytes (or, for a program with a window, minimised and without pipes), asked
// to end and then killed. Unlike the query runner this never waits for the program to finish.
// One thread reads each stream; terminate, kill and the exit checks may come from any thread.
// Only standard and own headers here: the Windows side includes it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::sensors::detail {

struct ChildLaunch {
  std::filesystem::path program;
  bool capture_output = true;  // both output streams as pipes; otherwise the null device
  bool minimized = false;      // a program with a window: shown minimised, not hidden
};

class SensorChild {
 public:
  enum class Stream { out, err };
  enum class Read { data, idle, end };

  // Starts the program with no arguments, working folder = its own folder; nullptr with the
  // reason in *error when it cannot be started.
  static std::shared_ptr<SensorChild> start(const ChildLaunch& launch, std::string* error);
  ~SensorChild();
  SensorChild(const SensorChild&) = delete;
  SensorChild& operator=(const SensorChild&) = delete;

  long pid() const;
  // Waits up to timeout_ms for bytes on the stream and appends what is there to *out. `end` once
  // the stream is closed (and always without captured output).
  Read read(Stream stream, std::string* out, int timeout_ms);
  // Closes our end of a stream; its reader must have stopped reading.
  void close_stream(Stream stream);

  // The exit code once the program has ended (a negative signal number when a signal ended it);
  // nullopt while it runs.
  std::optional<int> exit_code();
  // Asks the program to end, or ends it at once. No effect once it has ended.
  void terminate();
  void kill();
  // Waits up to timeout_s for the program to end; true when it has.
  bool wait(double timeout_s);

  struct Impl;

 private:
  explicit SensorChild(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Gives the calling thread a name that debuggers and process listings show (cut where the
// system demands it).
void name_this_thread(std::string_view name);

}  // namespace orvo::sensors::detail
