/*
 * Holds the file helpers that need no system-specific calls: error texts, simple reads, and the
 * checks on temporary names. Both public atomic writes become a piece producer handed to
 * detail::write_file_atomic, with random_suffix supplying the temporary names.
 * is_interrupted_write_name recognises those same names later, so the two must agree on length and
 * alphabet. The held paths live in one process-wide set behind a mutex, which the hold, release
 * and query functions share.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "common/text.h"

namespace orvo::platform {

std::string os_error_text(int code) {
  switch (code) {
    case ENOSPC:
      return "sem espaço livre no dispositivo";
#ifdef EDQUOT
    case EDQUOT:
      return "cota de disco esgotada";
#endif
    case EFBIG:
      return "arquivo maior que o permitido";
    case EACCES:
    case EPERM:
      return "permissão negada";
    case EROFS:
      return "mídia somente leitura";
    case EIO:
      return "erro de leitura/gravação no dispositivo";
    case ENOENT:
      return "arquivo ou pasta inexistente";
    case ENOTDIR:
      return "não é uma pasta";
    case EISDIR:
      return "é uma pasta";
    case EEXIST:
      return "já existe";
    case ENAMETOOLONG:
      return "nome longo demais";
    case EMFILE:
    case ENFILE:
      return "arquivos abertos demais";
    default:
      return "erro do sistema " + std::to_string(code) + " (" + std::strerror(code) + ")";
  }
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file inserts no characters and so sets the fail bit of ss, which is not consulted:
  // the result is an empty text, not nullopt.
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::optional<std::string> read_first_line(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  // An empty file makes getline fail without setting the bad bit, so it gives an empty line rather
  // than nullopt.
  if (in.bad()) return std::nullopt;
  return common::trim(line);
}

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::string write_file_atomic(const std::filesystem::path& path, std::string_view data,
                              bool durable) {
  // The lambda keeps just a view, so the caller's data must stay alive until the call returns.
  return write_file_atomic_in_pieces(
      path, [data](const PieceSink& put) { put(data); }, durable);
}

std::string write_file_atomic_in_pieces(const std::filesystem::path& path,
                                        const PieceProducer& produce, bool durable) {
  return detail::write_file_atomic(path, produce, durable, detail::random_suffix);
}

bool is_interrupted_write_name(std::string_view name) {
  constexpr std::string_view kTmp = ".tmp";
  constexpr std::size_t kDigits = 16;
  // At least one character must precede ".tmp" and the digits: "a.tmp0123456789abcdef" has 21
  // characters and passes, the same name without the "a" has 20 and does not.
  if (name.size() <= kTmp.size() + kDigits) return false;
  const std::string_view suffix = name.substr(name.size() - kDigits);
  return name.substr(name.size() - kDigits - kTmp.size(), kTmp.size()) == kTmp &&
         suffix.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

namespace {

std::mutex& held_mu() {
  static std::mutex mu;
  return mu;
}

std::set<std::filesystem::path>& held() {
  static std::set<std::filesystem::path> paths;
  return paths;
}

}  // namespace

void hold_temporary(const std::filesystem::path& path) {
  const std::lock_guard lock(held_mu());
  // Paths are stored normalised, so "x/./y" and "x/y" are one entry. Holding a path twice also
  // makes one entry, which a single release removes.
  held().insert(path.lexically_normal());
}

void release_temporary(const std::filesystem::path& path) {
  const std::lock_guard lock(held_mu());
  held().erase(path.lexically_normal());
}

bool temporary_held(const std::filesystem::path& path) {
  const auto p = path.lexically_normal();
  const std::lock_guard lock(held_mu());
  for (const auto& h : held()) {
    // With "/t/a/b.zip" held, asking for "/t/a" gives "b.zip" and asking for the file itself gives
    // ".", both held; asking for "/t/c" gives "../a/b.zip", which is not. The result is empty when
    // one path is absolute and the other relative, and an empty path has no first element to look
    // at.
    const auto rel = h.lexically_relative(p);
    if (!rel.empty() && *rel.begin() != "..") return true;
  }
  return false;
}

namespace detail {

std::string random_suffix() {
  // random_device reads the operating system's source (getrandom, rand_s), not a seeded
  // sequence, so a name made now says nothing about the next one.
  static thread_local std::random_device rd;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Two 32-bit draws give eight digits each, lowest four bits first: 0x1234abcd becomes
  // "dcba4321". Zeros are kept, so the length is 16 whatever is drawn.
  for (int i = 0; i < 2; ++i) {
    std::uint32_t r = rd();
    for (int d = 0; d < 8; ++d, r >>= 4) out += kDigits[r & 0xf];
  }
  return out;
}

}  // namespace detail

}  // namespace orvo::platform
