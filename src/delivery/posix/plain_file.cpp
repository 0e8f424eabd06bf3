/*
 * Opens the new file with the C library's exclusive mode, which fails if the name exists.
 */
#include "delivery/plain_file.h"

#include <cstdio>

namespace orvo::delivery {

std::FILE* create_new_file(const std::filesystem::path& path) {
  return std::fopen(path.c_str(), "wbx");
}

}  // namespace orvo::delivery
