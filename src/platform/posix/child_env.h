// The environment handed to a child process: this process's own, with the overrides set (an empty
// value unsets the variable). Shared by the query runner and the worker spawner.
#pragma once

#include <unistd.h>  // environ (with _GNU_SOURCE, which g++ defines)

#include <map>
#include <string>
#include <vector>

namespace orvo::platform {

inline std::vector<std::string> child_environment(
    const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    const auto eq = kv.find('=');
    if (eq != std::string::npos && overrides.count(kv.substr(0, eq))) continue;
    env.push_back(std::move(kv));
  }
  for (const auto& [k, v] : overrides) {
    if (!v.empty()) env.push_back(k + "=" + v);
  }
  return env;
}

}  // namespace orvo::platform
