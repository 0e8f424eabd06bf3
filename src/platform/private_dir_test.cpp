// Private folders: a new folder of its own each time, which only this program's user (and, on
// Windows, the system) can enter.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "platform/files.h"
#include "testing/test_util.h"

#ifdef _WIN32
#include <windows.h>
// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvo::platform {
namespace {
namespace fs = std::filesystem;

#ifdef _WIN32
std::string sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out;
  // SID text is plain ASCII, so narrowing each character loses nothing.
  for (const wchar_t* c = text; *c; ++c) out += static_cast<char>(*c);
  LocalFree(text);
  return out;
}

// This process's user and the default owner of what it makes (the administrators when elevated).
std::set<std::string> token_identities() {
  std::set<std::string> out;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
  // The call writes the structure and then the SID it points to into this one buffer, hence the
  // room beyond the structure's size. Each SID is turned into text before the buffer is used
  // again.
  alignas(TOKEN_USER) unsigned char buf[256];
  DWORD len = 0;
  if (GetTokenInformation(token, TokenUser, buf, sizeof buf, &len)) {
    out.insert(sid_text(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid));
  }
  if (GetTokenInformation(token, TokenOwner, buf, sizeof buf, &len)) {
    out.insert(sid_text(reinterpret_cast<TOKEN_OWNER*>(buf)->Owner));
  }
  CloseHandle(token);
  return out;
}

// Wine's ntdll exports this function and the one in Windows does not.
bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#endif

TEST(PrivateDir, EachIsNewAndOnlyItsOwnerCanEnter) {
  testing::TempDir tmp;
  // The same parent and prefix are used twice, so only the part after the prefix can tell the two
  // folders apart.
  const auto a = make_private_dir(tmp.path(), "orvo_x_");
  const auto b = make_private_dir(tmp.path(), "orvo_x_");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), tmp.path());
  EXPECT_EQ(a->filename().string().rfind("orvo_x_", 0), 0u);
  EXPECT_TRUE(fs::is_directory(*a));
#ifdef _WIN32
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD err = GetNamedSecurityInfoW(a->c_str(), SE_FILE_OBJECT,
                                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                          &owner, nullptr, &dacl, nullptr, &sd);
  // The checks above have already run by this point; only those on ownership and access are
  // skipped.
  if (err != ERROR_SUCCESS || !sd) {
    GTEST_SKIP() << "the system keeps no security descriptor for folders (error " << err << ")";
  }
  // owner and dacl point into this one block, so it must live until the last check. Holding it
  // here also frees it when an assertion or a skip returns early.
  std::unique_ptr<void, decltype(&LocalFree)> held(sd, &LocalFree);
  const auto self = token_identities();
  EXPECT_TRUE(self.count(sid_text(owner))) << "owned by " << sid_text(owner);
  ASSERT_NE(dacl, nullptr) << "no access list: everyone may enter";
  // Whoever owns the folder (owner rights), the system, and this user named outright.
  std::set<std::string> allowed = {"S-1-3-4", "S-1-5-18"};
  // With elevation the owner may be the administrators group, so both identities of the token are
  // accepted, for the owner and for the entries.
  allowed.insert(self.begin(), self.end());
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    const auto* header = static_cast<ACE_HEADER*>(ace);
    // Checked before the type filter, so an inherited entry of any kind fails the test.
    EXPECT_FALSE(header->AceFlags & INHERITED_ACE) << "the folder above grants rights inside";
    // Other entry types, such as denials, are not matched against the allowed identities.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* allow = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The SID is stored inside the entry itself, and SidStart is merely its first word, so its
    // address serves as the SID.
    const auto sid = sid_text(const_cast<DWORD*>(&allow->SidStart));
    EXPECT_TRUE(allowed.count(sid)) << sid << " may enter";
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
  // Only Wine is excused for a missing flag; on Windows the same state reaches the expectation
  // below and fails.
  if (!(control & SE_DACL_PROTECTED) && under_wine()) {
    GTEST_SKIP() << "Wine does not keep the access list a folder is made with (the protected "
                    "flag and the owner-rights entry are lost)";
  }
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "rights of the folder above may reach inside";
#else
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask leaves out the file type bits; 0700 gives the owner everything, and group and others
  // nothing.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
#endif
}

}  // namespace
}  // namespace orvo::platform
