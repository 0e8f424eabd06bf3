// Linux side of the system-program rule: ownership and modes, link by link resolved first, since
// a folder a user owns or may write lets that user put another file under the same name.
#include "platform/companion.h"

#include <fmt/format.h>
#include <sys/stat.h>

namespace orvo::platform {
namespace fs = std::filesystem;

namespace {

std::string text(const fs::path& p) { return p.string(); }

// Why the entry at p (a folder when folder is set) lets someone other than root change what lies
// at p; empty when nothing does.
std::string unsafe_entry(const fs::path& p, bool folder) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return fmt::format("{} não pôde ser examinado", text(p));
  // Resolved paths hold no links; one found now was put there after the resolution.
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return fmt::format("{} mudou durante a verificação", text(p));
  }
  if (st.st_uid != 0) return fmt::format("{} não pertence ao root", text(p));
  const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  // In a root folder with the sticky bit, others may add names but never replace root's entries.
  if (others_write && !(folder && (st.st_mode & S_ISVTX) != 0)) {
    return fmt::format("{} pode ser alterado por outros usuários", text(p));
  }
  return {};
}

}  // namespace

SystemProgramCheck check_system_program(const fs::path& program) {
  std::error_code ec;
  const fs::path real = fs::canonical(program, ec);
  if (ec) return {std::nullopt, fmt::format("{} não pôde ser resolvido", text(program))};
  if (auto why = unsafe_entry(real, false); !why.empty()) return {std::nullopt, std::move(why)};
  for (fs::path dir = real.parent_path();; dir = dir.parent_path()) {
    if (auto why = unsafe_entry(dir, true); !why.empty()) return {std::nullopt, std::move(why)};
    if (dir == dir.root_path() || dir.empty()) break;
  }
  return {real, {}};
}

}  // namespace orvo::platform
