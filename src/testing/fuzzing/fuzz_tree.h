// Test-only: a folder tree written from a fuzz input, for the readers that take a root folder
// (/sys and /proc trees). Each line "relative/path=value" of the input becomes a file holding the
// value and a line feed, as the kernel writes its attribute files. Lines without "=" and paths
// that would leave the root (absolute, empty, "." or ".." parts) are skipped; at most kMaxFiles
// files, kMaxDepth levels deep. The root is a fresh folder in memory (/dev/shm) where there is
// one, as a tree is rewritten for every input, else in the temporary folder; it is removed with
// the object.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvo::testing::fuzzing {

class FuzzTree {
 public:
  static constexpr int kMaxFiles = 64;
  static constexpr int kMaxDepth = 6;

  FuzzTree();
  ~FuzzTree();
  FuzzTree(const FuzzTree&) = delete;
  FuzzTree& operator=(const FuzzTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Empties the root, then writes the tree the text describes.
  void write(std::string_view text);
  // Empties the root, then writes one file (relative to the root) holding exactly these bytes.
  void write_file(const std::filesystem::path& relative, std::string_view bytes);

 private:
  void clear();
  std::filesystem::path root_;
};

}  // namespace orvo::testing::fuzzing
