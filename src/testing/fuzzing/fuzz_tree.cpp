#include "testing/fuzzing/fuzz_tree.h"

#include <cstdio>
#include <system_error>

namespace orvo::testing::fuzzing {
namespace {

namespace fs = std::filesystem;

// The path a line names, or empty when it is not one that stays below the root.
fs::path safe_relative(std::string_view text) {
  fs::path out;
  int depth = 0;
  while (!text.empty()) {
    const auto slash = text.find('/');
    const std::string_view part = text.substr(0, slash);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos ||
        ++depth > FuzzTree::kMaxDepth) {
      return {};
    }
    out /= std::string(part);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
    if (text.empty()) return {};  // a trailing slash names no file
  }
  return out;
}

void put_file(const fs::path& path, std::string_view a, std::string_view b = {}) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;  // a folder of the same name already stands there
  std::fwrite(a.data(), 1, a.size(), f);
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

}  // namespace

void FuzzTree::clear() {
  std::error_code ec;
  for (fs::directory_iterator it(root(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code rm;
    fs::remove_all(it->path(), rm);
  }
}

void FuzzTree::write(std::string_view text) {
  clear();
  int files = 0;
  while (!text.empty() && files < kMaxFiles) {
    const auto eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const fs::path rel = safe_relative(line.substr(0, eq));
    if (rel.empty()) continue;
    put_file(root() / rel, line.substr(eq + 1), "\n");
    ++files;
  }
}

void FuzzTree::write_file(const fs::path& relative, std::string_view bytes) {
  clear();
  put_file(root() / relative, bytes);
}

}  // namespace orvo::testing::fuzzing
