#include "delivery/update_stage.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/text.h"
#include "delivery/plain_file.h"
#include "platform/files.h"

namespace orvo::delivery {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProgramFile = "OrvoVantrex.exe";
constexpr std::size_t kCopyBlockBytes = std::size_t{256} << 10;

struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool is_reserved_device(std::string_view component) {
  static constexpr std::array<std::string_view, 7> kPlain = {"con",    "prn",     "aux",   "nul",
                                                             "conin$", "conout$", "clock$"};
  // Windows ignores what follows the first dot ("nul.txt" is NUL) and trailing blanks.
  std::string stem = common::ascii_lower(component.substr(0, component.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  if (std::find(kPlain.begin(), kPlain.end(), stem) != kPlain.end()) return true;
  for (const auto prefix : {std::string_view("com"), std::string_view("lpt")}) {
    if (stem.size() == 4 && stem.starts_with(prefix) && stem[3] >= '0' && stem[3] <= '9') {
      return true;
    }
  }
  return false;
}

bool is_program_file(const fs::path& p) {
  const std::string name = p.filename().string();
  return name == kProgramFile || common::ascii_lower(name).ends_with(".exe");
}

bool has_program_at_top(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (is_program_file(e.path()) && e.symlink_status().type() == fs::file_type::regular) {
      return true;
    }
  }
  return false;
}

// The staging folder, empty and new; an error text when it cannot be, or when a link stands there.
std::string fresh_staging(const fs::path& staging) {
  std::error_code ec;
  const auto status = fs::symlink_status(staging, ec);
  if (fs::is_symlink(status) || (fs::exists(status) && !is_plain_dir(staging))) {
    return "pasta de staging recusada (link ou arquivo no lugar): " + staging.string();
  }
  fs::remove_all(staging, ec);
  fs::create_directories(staging.parent_path(), ec);
  if (!fs::create_directory(staging, ec) || !is_plain_dir(staging)) {
    return "não foi possível criar a pasta de staging: " + staging.string();
  }
  return "";
}

// Makes the member's folders one component at a time inside root; false when one exists as
// anything but a plain folder.
bool make_member_dirs(const fs::path& root, const std::vector<std::string>& folders) {
  fs::path at = root;
  for (const auto& part : folders) {
    at /= part;
    std::error_code ec;
    fs::create_directory(at, ec);
    if (!is_plain_dir(at)) return false;
  }
  return true;
}

std::string unpack_member(zip_t* archive, zip_uint64_t index, const fs::path& target) {
  // The size the package declares for the member bounds what is written: a deflate stream that
  // goes on past it would otherwise fill the disk before its checksum is ever checked.
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
    return "pacote corrompido";
  }
  std::unique_ptr<zip_file_t, ZipFileClose> in(zip_fopen_index(archive, index, 0));
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(target, ec))) return "link no caminho";
  fs::remove(target, ec);  // a repeated member: the later one wins
  std::unique_ptr<std::FILE, FileClose> out(create_new_file(target));
  if (!in || !out) return "não foi possível extrair";
  std::vector<char> buf(kCopyBlockBytes);
  zip_uint64_t written = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
    if (n < 0) return "pacote corrompido";
    if (n == 0) break;
    written += static_cast<zip_uint64_t>(n);
    if (written > st.size) return "pacote corrompido (maior que o tamanho declarado)";
    if (std::fwrite(buf.data(), 1, static_cast<std::size_t>(n), out.get()) !=
        static_cast<std::size_t>(n)) {
      return "falha ao gravar";
    }
  }
  return std::fflush(out.get()) == 0 ? "" : "falha ao gravar";
}

std::string unpack(const fs::path& package, const fs::path& staging) {
  int err = 0;
  std::unique_ptr<zip_t, ZipClose> archive(
      zip_open(common::path_text(package).c_str(), ZIP_RDONLY, &err));
  if (!archive) return "pacote não é um zip válido";
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (raw == nullptr) return "pacote corrompido";
    const std::string name = common::replace_all(raw, "\\", "/");
    if (name.empty() || name.ends_with('/')) continue;
    if (!is_safe_member_name(name)) return "unsafe zip path: " + std::string(raw);
    std::vector<std::string> parts;
    for (auto& part : common::split(name, '/')) {
      if (!part.empty() && part != ".") parts.push_back(std::move(part));
    }
    const std::string file = parts.back();
    parts.pop_back();
    if (!make_member_dirs(staging, parts)) return "unsafe zip path: " + std::string(raw);
    fs::path target = staging;
    for (const auto& part : parts) target /= part;
    if (auto failed = unpack_member(archive.get(), index, target / file); !failed.empty()) {
      return failed + ": " + std::string(raw);
    }
  }
  return "";
}

// A package whose files sit in one top folder with the program is moved up a level.
void flatten_single_folder(const fs::path& staging) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (const auto& e : fs::directory_iterator(staging, ec)) entries.push_back(e);
  if (entries.size() != 1 || !is_plain_dir(entries[0].path())) return;
  const fs::path inner = entries[0].path();
  bool holds_program = false;
  for (const auto& e : fs::directory_iterator(inner, ec))
    holds_program |= is_program_file(e.path());
  if (!holds_program) return;
  // Out of the way first, so a member named like the folder itself can move up.
  const fs::path aside = staging / (".flatten_" + platform::detail::random_suffix());
  fs::rename(inner, aside, ec);
  if (ec) return;
  for (const auto& e : fs::directory_iterator(aside, ec)) {
    std::error_code move_ec;
    fs::rename(e.path(), staging / e.path().filename(), move_ec);
  }
  fs::remove_all(aside, ec);
}

}  // namespace

bool is_safe_member_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find(':') != std::string_view::npos) return false;
  bool any = false;
  for (const auto& part : common::split(name, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.back() == '.' || part.back() == ' ' || is_reserved_device(part)) {
      return false;
    }
    if (std::any_of(part.begin(), part.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
      return false;
    }
    any = true;
  }
  return any;
}

UpdateResult<fs::path> stage_update(const UpdateContext& ctx, const fs::path& package,
                                    const std::optional<fs::path>& staging) {
  using Result = UpdateResult<fs::path>;
  const fs::path dir =
      fs::absolute(staging.value_or(ctx.app_dir / kStagingFolder)).lexically_normal();
  if (auto refused = fresh_staging(dir); !refused.empty()) return Result::failed(refused);
  if (auto failed = unpack(package, dir); !failed.empty()) return Result::failed(failed);
  flatten_single_folder(dir);
  if (!has_program_at_top(dir)) return Result::failed("zip sem OrvoVantrex.exe");
  return {dir, ""};
}

}  // namespace orvo::delivery
