/*
 * Turns a time into local calendar fields; Windows' localtime_s takes the destination first.
 */
#include "diskevents/local_time_os.h"

#include <ctime>

namespace orvo::diskevents {

std::tm local_calendar(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

}  // namespace orvo::diskevents
