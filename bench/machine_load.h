// The machine's load beside a bench's figures: ratios measured on a busy machine read differently.
#pragma once

#include <fstream>
#include <string>

namespace orvo::bench {

// The 1, 5 and 15 minute load averages as the kernel prints them; "unknown" off Linux.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return in ? a + " " + b + " " + c : "unknown";
}

}  // namespace orvo::bench
