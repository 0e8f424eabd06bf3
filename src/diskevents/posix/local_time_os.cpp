#include "diskevents/local_time_os.h"

#include <time.h>

namespace orvo::diskevents {

std::tm local_calendar(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

}  // namespace orvo::diskevents
