#include "platform/elevation.h"

#include <unistd.h>

namespace orvo::platform {

bool is_admin() { return ::geteuid() == 0; }

}  // namespace orvo::platform
