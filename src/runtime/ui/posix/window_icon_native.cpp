#include "runtime/ui/window_icon_native.h"

namespace orvo::runtime::ui {

bool set_native_icons(std::uintptr_t /*window*/, std::uintptr_t /*owner*/,
                      const std::filesystem::path& /*ico*/, NativeIcons& /*kept*/) {
  return false;
}

}  // namespace orvo::runtime::ui
