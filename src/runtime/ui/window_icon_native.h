// The Windows side of the window icon: the big and small native icons of one window, loaded from
// an .ico file and sent with the set-icon message. Standard headers only, so the Windows side
// builds with nothing but the system's own headers. Off Windows nothing happens.
#pragma once

#include <cstdint>
#include <filesystem>

namespace orvo::runtime::ui {

// The native icons last sent to a window (0 when none), kept so the next ones replace them.
struct NativeIcons {
  std::uintptr_t big = 0;
  std::uintptr_t small = 0;
};

// Destroys the icons in kept, loads ico at the system's big icon size and at 16 x 16, sends each
// loaded one to the window (and to owner when it is another window) and keeps them. False when
// neither loaded or anything failed.
bool set_native_icons(std::uintptr_t window, std::uintptr_t owner, const std::filesystem::path& ico,
                      NativeIcons& kept);

}  // namespace orvo::runtime::ui
