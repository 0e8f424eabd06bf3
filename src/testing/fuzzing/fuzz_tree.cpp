/*
 * Turns fuzz input into real files below a private root. write() splits the text into lines,
 * passes the part before the first "=" through safe_relative and gives accepted paths to put_file;
 * write_file() skips the parsing. Both call clear() first, so one input's tree does not mix with
 * the next. A file that cannot be opened is passed over, since an input may ask for one where a
 * folder stands, but without a root the process aborts.
 */
#include "testing/fuzzing/fuzz_tree.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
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
    // An absolute path starts with an empty part, so it is refused here too. The depth rises only
    // for a good part: six pass, a seventh does not.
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
  for (const std::string_view part : {a, b}) {
    if (!part.empty()) std::fwrite(part.data(), 1, part.size(), f);
  }
  std::fclose(f);
}

}  // namespace

FuzzTree::FuzzTree() {
  std::error_code ec;
  const fs::path parent =
      ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path(ec);
  // mkdtemp writes the chosen name over the X's, so it needs a buffer that can change.
  std::string tmpl = (parent / "orvo_fuzz_XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("fuzz: no folder for the tree");
    std::abort();
  }
  root_ = tmpl;
}

FuzzTree::~FuzzTree() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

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
    // Only accepted lines count, so skipped ones do not use up the limit.
    ++files;
  }
}

void FuzzTree::write_file(const fs::path& relative, std::string_view bytes) {
  clear();
  put_file(root() / relative, bytes);
}

}  // namespace orvo::testing::fuzzing
