#include "common/clock.h"

#include <fmt/chrono.h>

namespace orvo::common {

std::tm local_now() { return fmt::localtime(std::time(nullptr)); }

}  // namespace orvo::common
