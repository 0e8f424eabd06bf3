// Windows side of the system-program rule: where the file really is (links and junctions
// resolved by the system), against the known folders the system names, never the environment's
// ProgramFiles, which a user can set for their own session.
#include <windows.h>
// The shell headers need windows.h first.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/companion.h"
#include "platform/win32/wide.h"

namespace orvo::platform {
namespace fs = std::filesystem;

namespace {

std::optional<std::wstring> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  std::optional<std::wstring> out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw)) && raw) out = raw;
  CoTaskMemFree(raw);
  return out;
}

// The final path of the file, with links, junctions and short names resolved; "\\?\" removed.
// A path on another machine ("\\?\UNC\...") has no place among the system folders.
std::optional<std::wstring> final_path(const fs::path& p) {
  HANDLE h = CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring buf(1024, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= buf.size()) {
    buf.assign(n + 1, L'\0');
    n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(h);
  if (n == 0 || n >= buf.size()) return std::nullopt;
  buf.resize(n);
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) return std::nullopt;
  if (buf.rfind(L"\\\\?\\", 0) == 0) buf.erase(0, 4);
  return buf;
}

}  // namespace

SystemProgramCheck check_system_program(const fs::path& program) {
  const auto real = final_path(program);
  if (!real) return {std::nullopt, narrow(program.wstring()) + " não pôde ser resolvido"};
  std::vector<std::string> folders;
  for (const auto& id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86, FOLDERID_Windows}) {
    if (auto f = known_folder(id)) folders.push_back(narrow(*f));
  }
  std::vector<std::string> excluded;
  // The Windows folder's Temp takes new files from every user.
  if (auto w = known_folder(FOLDERID_Windows)) excluded.push_back(narrow(*w) + "\\Temp");
  const std::string text = narrow(*real);
  if (detail::inside_windows_folders(text, folders, excluded)) return {fs::path(*real), {}};
  return {std::nullopt, text + " fica fora de Arquivos de Programas e da pasta do Windows"};
}

}  // namespace orvo::platform
