// Test-only: a folder tree written from a fuzz input, for the readers that take a root folder
// (/sys and /proc trees). Each line "relative/path=value" of the input becomes a file holding the
// value and a line feed, as the kernel writes its attribute files. Lines without "=" and paths
// that would leave the root (absolute, empty, "." or ".." parts) are skipped; at most kMaxFiles
// files, kMaxDepth levels deep. The root is a fresh temporary folder, removed with the object.
#pragma once

#include <filesystem>
#include <string_view>

#include "testing/test_util.h"

namespace orvo::testing::fuzzing {

class FuzzTree {
 public:
  static constexpr int kMaxFiles = 64;
  static constexpr int kMaxDepth = 6;

  const std::filesystem::path& root() const { return dir_.path(); }
  // Empties the root, then writes the tree the text describes.
  void write(std::string_view text);
  // Empties the root, then writes one file (relative to the root) holding exactly these bytes.
  void write_file(const std::filesystem::path& relative, std::string_view bytes);

 private:
  void clear();
  TempDir dir_;
};

}  // namespace orvo::testing::fuzzing
