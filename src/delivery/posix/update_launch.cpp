#include "delivery/update_launch.h"

namespace orvo::delivery::detail {

// The apply scripts a package brings are Windows batch and PowerShell files; this system has
// neither interpreter, so an update is never handed over here.
std::string start_apply_script(const ApplyLaunch& /*launch*/) {
  return "o script de atualização só roda no Windows";
}

}  // namespace orvo::delivery::detail
