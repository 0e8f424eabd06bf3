#include "platform/companion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/process.h"
#include "testing/companion_places.h"

namespace orvo::platform {
namespace {

namespace fs = std::filesystem;
using testing::CompanionPlaces;

TEST(SystemProgram, OwnersAndModesOfTheFileAndEveryFolderOnTheWay) {
  if (!testing::may_set_owners()) GTEST_SKIP() << "needs root to set owners";
  CompanionPlaces places;
  const fs::path sys = places.system();
  const auto ok = CompanionPlaces::program(sys / "bin" / "tool");
  const auto in_shared = CompanionPlaces::program(places.world_writable() / "bin" / "tool");
  const auto in_home = CompanionPlaces::program(places.user_owned() / "bin" / "tool");

  const auto group_dir = CompanionPlaces::program(sys / "group" / "bin" / "tool");
  fs::permissions(sys / "group", fs::perms(0775));
  const auto file_nobody = CompanionPlaces::program(sys / "theirs" / "tool");
  CompanionPlaces::own(file_nobody, testing::kNobody);
  const auto file_writable = CompanionPlaces::program(sys / "open" / "tool");
  fs::permissions(file_writable, fs::perms(0757));
  // Root's own folder under a sticky shared one, as /tmp: others cannot replace it.
  const auto sticky = sys / "sticky";
  const auto under_sticky = CompanionPlaces::program(sticky / "root" / "tool");
  const auto theirs_under_sticky = CompanionPlaces::program(sticky / "theirs" / "tool");
  fs::permissions(sticky, fs::perms(01777));
  CompanionPlaces::own(sticky / "theirs", testing::kNobody);

  fs::create_directories(sys / "links");
  fs::create_symlink(ok, sys / "links" / "to-system");
  fs::create_symlink(in_shared, sys / "links" / "to-shared");
  // A link in root's folder that passes through the user's folder on its way.
  fs::create_directory_symlink(places.user_owned() / "bin", sys / "links" / "dir-in-home");
  // A user's link to root's program: what runs is root's program.
  fs::create_symlink(ok, places.user_owned() / "link-to-system");

  struct Case {
    fs::path program;
    std::optional<fs::path> runs;  // nullopt: refused
    std::string why;               // part of the refusal
  };
  const Case cases[] = {
      {ok, ok, ""},
      {in_shared, std::nullopt, "shared pode ser alterado por outros usuários"},
      {in_home, std::nullopt, "home não pertence ao root"},
      {group_dir, std::nullopt, "group pode ser alterado por outros usuários"},
      {file_nobody, std::nullopt, "tool não pertence ao root"},
      {file_writable, std::nullopt, "tool pode ser alterado por outros usuários"},
      {under_sticky, under_sticky, ""},
      {theirs_under_sticky, std::nullopt, "theirs não pertence ao root"},
      {sys / "links" / "to-system", ok, ""},
      {sys / "links" / "to-shared", std::nullopt, "shared pode ser alterado"},
      {sys / "links" / "dir-in-home" / "tool", std::nullopt, "home não pertence ao root"},
      {places.user_owned() / "link-to-system", ok, ""},
      {sys / "missing", std::nullopt, "missing não pôde ser resolvido"},
  };
  for (const auto& c : cases) {
    const auto check = check_system_program(c.program);
    EXPECT_EQ(check.path, c.runs) << c.program;
    if (c.runs) {
      EXPECT_EQ(check.refusal, "") << c.program;
    } else {
      EXPECT_NE(check.refusal.find(c.why), std::string::npos) << c.program << ": " << check.refusal;
    }
  }
}

TEST(SystemProgram, AWindowsProgramLiesInProgramFilesOrTheWindowsFolder) {
  const std::vector<std::string> folders = {"C:\\Program Files", "C:\\Program Files (x86)",
                                            "C:\\Windows"};
  const std::vector<std::string> excluded = {"C:\\Windows\\Temp"};
  const std::pair<const char*, bool> cases[] = {
      {"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", true},
      {"c:\\program files (x86)\\Microsoft\\Edge\\Application\\msedge.exe", true},
      {"C:/Windows/System32/WindowsPowerShell/v1.0/powershell.exe", true},
      {"C:\\Program Files Evil\\chrome.exe", false},
      {"C:\\Program Files\\..\\Users\\u\\chrome.exe", false},
      {"C:\\Windows\\Temp\\powershell.exe", false},
      {"C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe", false},
      {"D:\\Program Files\\smartctl.exe", false},
      {"", false},
  };
  for (const auto& [path, inside] : cases) {
    EXPECT_EQ(detail::inside_windows_folders(path, folders, excluded), inside) << path;
  }
}

// The lookup of a bare name (how PowerShell and the other system tools are started): elevated, a
// copy in a folder the user could write is passed over with one line, and the search goes on.
TEST(CompanionLookup, ElevatedSearchPassesOverCopiesAUserCouldReplace) {
  if (!testing::may_set_owners()) GTEST_SKIP() << "needs root to set owners";
  CompanionPlaces places;
  const auto planted = CompanionPlaces::program(places.world_writable() / "powershell.exe");
  const auto theirs = CompanionPlaces::program(places.user_owned() / "powershell.exe");
  const auto system = CompanionPlaces::program(places.system() / "powershell.exe");
  const std::string path_var = places.world_writable().string() + ":" +
                               places.user_owned().string() + ":" + places.system().string();

  std::vector<std::string> lines;
  EXPECT_EQ(find_companion("powershell.exe", path_var, testing::companion_policy(false, &lines)),
            planted);
  EXPECT_TRUE(lines.empty());

  EXPECT_EQ(find_companion("powershell.exe", path_var, testing::companion_policy(true, &lines)),
            system);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Executando como administrador: " + planted.string() +
                          " (PATH) não será usado: " + places.world_writable().string() +
                          " pode ser alterado por outros usuários.");
  EXPECT_NE(lines[1].find(theirs.string() + " (PATH) não será usado"), std::string::npos);

  // No system copy at all: nothing is found, rather than the user's copy.
  lines.clear();
  const std::string user_only =
      places.world_writable().string() + ":" + places.user_owned().string();
  EXPECT_EQ(find_companion("powershell.exe", user_only, testing::companion_policy(true, &lines)),
            std::nullopt);
  EXPECT_EQ(lines.size(), 2u);
  // A path chosen by the caller is not a PATH lookup.
  EXPECT_EQ(find_companion(planted.string(), user_only, testing::companion_policy(true, &lines)),
            planted);
}

TEST(CompanionLookup, AdmitTakesCandidatesAsFoundUnlessElevated) {
  if (!testing::may_set_owners()) GTEST_SKIP() << "needs root to set owners";
  CompanionPlaces places;
  const auto theirs = CompanionPlaces::program(places.user_owned() / "chrome");
  const auto missing = places.system() / "missing";
  std::vector<std::string> lines;
  const auto user = testing::companion_policy(false, &lines);
  EXPECT_EQ(user.admit(theirs), theirs);
  EXPECT_EQ(user.admit(missing), missing);
  const auto admin = testing::companion_policy(true, &lines);
  EXPECT_EQ(admin.admit(missing), std::nullopt);
  EXPECT_TRUE(lines.empty());  // a candidate that is not there is not passed over
  EXPECT_EQ(admin.admit(theirs, "ORVO_STRESS_BROWSER"), std::nullopt);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(theirs.string() + " (ORVO_STRESS_BROWSER) não será usado: "),
            std::string::npos);
}

// The process's own policy runs as this process does (root here) and tells each copy once.
TEST(CompanionLookup, TheProcessLogTellsEachPassedOverCopyOnce) {
  if (!testing::may_set_owners()) GTEST_SKIP() << "needs root to set owners";
  CompanionPlaces places;
  const auto planted = CompanionPlaces::program(places.world_writable() / "smartctl");
  const auto system = CompanionPlaces::program(places.system() / "smartctl");
  std::vector<std::string> lines;
  set_companion_log([&](std::string_view l) { lines.emplace_back(l); });
  const auto policy = CompanionPolicy::process();
  EXPECT_TRUE(policy.elevated);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(policy.admit(planted), std::nullopt);
  EXPECT_EQ(policy.admit(system), system);
  set_companion_log({});
  EXPECT_EQ(lines.size(), 1u);

  // run_process looks bare names up the same way.
  testing::ScopedEnv path("PATH",
                          places.world_writable().string() + ":" + places.system().string());
  const auto r = run_process({"smartctl"});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.out, system.string() + "\n");
}

}  // namespace
}  // namespace orvo::platform
