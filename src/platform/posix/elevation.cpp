#include <unistd.h>

#include "platform/elevation.h"

namespace orvo::platform {

bool is_admin() { return ::geteuid() == 0; }

}  // namespace orvo::platform
