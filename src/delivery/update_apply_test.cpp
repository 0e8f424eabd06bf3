#include "delivery/update_apply.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "common/text.h"
#include "delivery/testhelpers/update_store.h"
#include "delivery/testhelpers/zip_maker.h"
#include "delivery/update_stage.h"
#include "testing/test_util.h"

namespace orvo::delivery {
namespace {

namespace fs = std::filesystem;
using orvo::testing::CannedReply;
using orvo::testing::LoggedRequest;
using orvo::testing::slurp;
using orvo::testing::write_text;
using testing::make_zip;
using testing::sha256_hex;
using testing::UpdateStore;

// Records the start instead of running it, and the exit instead of ending the test.
struct RecordedHandOver {
  std::vector<ApplyLaunch> started;
  int exits = 0;
  std::string start_answer;

  HandOver hand_over() {
    return {.start =
                [this](const ApplyLaunch& l) {
                  started.push_back(l);
                  return start_answer;
                },
            .end_process = [this] { ++exits; }};
  }
};

UpdateInfo offer() {
  UpdateInfo info;
  info.version = "1.2.0";
  info.current = "1.1.76";
  return info;
}

// A program folder whose path holds what cmd.exe would otherwise act on.
struct Folders {
  Folders() : app(tmp / "app & co^ 100% !x!"), staging(app / kStagingFolder) {
    fs::create_directories(staging);
    write_text(staging / "OrvoVantrex.exe", "MZ");
    ctx.app_dir = app;
    ctx.pid = 4321;
  }
  orvo::testing::TempDir tmp;
  fs::path app;
  fs::path staging;
  UpdateContext ctx;
};

std::string cmd_arg(const std::string& s) {
  return "\"" + common::replace_all(s, "%", "%%cd:~,%") + "\"";
}

TEST(UpdateHandOver, StartsTheStagedBatchWithTheExactCommandLineAndEnds) {
  Folders f;
  write_text(f.staging / "update_apply.bat", "@echo off\r\nrem staged\r\n");
  write_text(f.app / "update_apply.bat", "rem stale copy of an older update\r\n");
  RecordedHandOver rec;
  EXPECT_EQ(launch_apply_and_exit(f.ctx, offer(), f.staging, rec.hand_over()), "");

  ASSERT_EQ(rec.started.size(), 1U);
  const std::string app = f.app.string();
  const std::string staging = f.staging.string();
  EXPECT_EQ(rec.started[0].program, "cmd.exe");
  EXPECT_EQ(rec.started[0].command_line,
            "cmd.exe /e:ON /v:OFF /d /c \"" + cmd_arg(app + "/update_apply.bat") + " " +
                cmd_arg(app) + " " + cmd_arg(staging) + " \"4321\" \"OrvoVantrex.exe\"\"");
  EXPECT_EQ(rec.started[0].cwd, f.app);
  EXPECT_EQ(rec.exits, 1);
  EXPECT_EQ(slurp(f.app / "update_apply.bat"), "@echo off\r\nrem staged\r\n");

  const auto pending = common::parse_json_object(slurp(f.app / "update_pending.json"));
  ASSERT_TRUE(pending);
  const std::vector<std::string> keys = {"from_version", "to_version", "staging", "app_dir",
                                         "exe_name",     "wait_pid",   "created", "preserve"};
  std::vector<std::string> order;
  for (const auto& [k, v] : pending->items()) order.push_back(k);
  EXPECT_EQ(order, keys);
  const PendingUpdate p = PendingUpdate::from_json(*pending);
  EXPECT_EQ(p.from_version, "1.1.76");
  EXPECT_EQ(p.to_version, "1.2.0");
  EXPECT_EQ(p.staging, staging);
  EXPECT_EQ(p.app_dir, app);
  EXPECT_EQ(p.exe_name, "OrvoVantrex.exe");
  EXPECT_EQ(p.wait_pid, 4321);
  EXPECT_TRUE(std::regex_match(p.created, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
  EXPECT_EQ(p.preserve,
            (std::vector<std::string>{"dump_delivery.json", "telegram.json", "update.json",
                                      "update_apply.bat", "update_pending.json",
                                      "user_profile.json", "workshop_logo.png"}));
  EXPECT_EQ(PendingUpdate::from_json(p.to_json()).to_json(), p.to_json());

  const auto log = common::split_lines(slurp(f.app / "update_apply.log"));
  ASSERT_EQ(log.size(), 2U);
  EXPECT_TRUE(std::regex_match(log[0], std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] .*)")));
  EXPECT_EQ(log[0].substr(22), "LAUNCH start AppDir=" + app + " Staging=" + staging + " Pid=4321");
  EXPECT_EQ(log[1].substr(22), "LAUNCH invoking bat " + app + "/update_apply.bat");
}

TEST(UpdateHandOver, PowerShellScriptGetsItsMarkAndItsOwnCommandLine) {
  Folders f;
  write_text(f.staging / "update_apply.ps1", "Write-Host 'ok'\n");
  RecordedHandOver rec;
  EXPECT_EQ(launch_apply_and_exit(f.ctx, offer(), f.staging, rec.hand_over()), "");
  ASSERT_EQ(rec.started.size(), 1U);
  EXPECT_EQ(rec.started[0].program, "powershell.exe");
  EXPECT_EQ(rec.started[0].command_line,
            "powershell.exe -NoLogo -NoProfile -ExecutionPolicy Bypass -File \"" + f.app.string() +
                "/update_apply.ps1\"");
  EXPECT_EQ(slurp(f.app / "update_apply.ps1"), "\xEF\xBB\xBFWrite-Host 'ok'\n");
}

TEST(UpdateHandOver, APackageWithBothScriptsStagesBoth) {
  Folders f;
  write_text(f.staging / "update_apply.bat", "@echo off\r\npowershell -File update_apply.ps1\r\n");
  write_text(f.staging / "update_apply.ps1", "Write-Host 'nova'\n");
  write_text(f.app / "update_apply.ps1", "Write-Host 'de uma versão antiga'\n");
  RecordedHandOver rec;
  EXPECT_EQ(launch_apply_and_exit(f.ctx, offer(), f.staging, rec.hand_over()), "");
  ASSERT_EQ(rec.started.size(), 1U);
  EXPECT_EQ(rec.started[0].program, "cmd.exe");
  EXPECT_EQ(slurp(f.app / "update_apply.bat"),
            "@echo off\r\npowershell -File update_apply.ps1\r\n");
  EXPECT_EQ(slurp(f.app / "update_apply.ps1"), "\xEF\xBB\xBFWrite-Host 'nova'\n");
}

TEST(UpdateHandOver, OnlyTheStagedScriptEverRuns) {
  Folders f;
  // A script planted beside the program, or a link in the staging folder, is never started.
  write_text(f.app / "update_apply.bat", "planted");
  write_text(f.tmp / "elsewhere.bat", "planted too");
  fs::create_symlink(f.tmp / "elsewhere.bat", f.staging / "update_apply.bat");
  RecordedHandOver rec;
  EXPECT_EQ(launch_apply_and_exit(f.ctx, offer(), f.staging, rec.hand_over()),
            "update_apply.bat / update_apply.ps1 ausente no pacote");
  EXPECT_TRUE(rec.started.empty());
  EXPECT_EQ(rec.exits, 0);
  EXPECT_TRUE(
      slurp(f.app / "update_apply.log").ends_with("] ERROR: update_apply.bat / .ps1 ausente\n"));
}

TEST(UpdateHandOver, AFailedStartKeepsTheProgramRunning) {
  Folders f;
  write_text(f.staging / "update_apply.bat", "@echo off\r\n");
  RecordedHandOver rec;
  rec.start_answer = "o script de atualização só roda no Windows";
  EXPECT_EQ(launch_apply_and_exit(f.ctx, offer(), f.staging, rec.hand_over()),
            "o script de atualização só roda no Windows");
  EXPECT_EQ(rec.exits, 0);
  // The real start on this system has no interpreter to run.
  EXPECT_EQ(HandOver::real().start(rec.started.at(0)), rec.start_answer);
}

TEST(UpdateHandOver, CmdQuotingKeepsSpecialCharactersLiteral) {
  struct Case {
    std::string arg;
    std::optional<std::string> quoted;
  };
  const std::vector<Case> cases = {
      {"C:\\Apps\\Orvo", "\"C:\\Apps\\Orvo\""},
      {"C:\\A & B", "\"C:\\A & B\""},
      {"C:\\x^y|z<w>", "\"C:\\x^y|z<w>\""},
      {"C:\\%PATH%", "\"C:\\%%cd:~,%PATH%%cd:~,%\""},
      {"C:\\!x!", "\"C:\\!x!\""},
      {"", "\"\""},
      {"C:\\a\"b", std::nullopt},
      {"C:\\a\nb", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto line = cmd_batch_command_line("C:\\u.bat", {c.arg});
    if (!c.quoted) {
      EXPECT_FALSE(line) << c.arg;
      continue;
    }
    EXPECT_EQ(line, "cmd.exe /e:ON /v:OFF /d /c \"\"C:\\u.bat\" " + *c.quoted + "\"") << c.arg;
  }
}

// The whole second half against the loopback store, with the hand-over recorded.
TEST(UpdateSecondHalf, DownloadsStagesAndHandsOver) {
  testing::ZipMembers members = {{"OrvoVantrex-1.2.0/OrvoVantrex.exe", "MZ new"},
                                 {"OrvoVantrex-1.2.0/update_apply.bat", "@echo off\r\n"}};
  orvo::testing::TempDir src;
  make_zip(src / "pkg.zip", members);
  const std::string zip = slurp(src / "pkg.zip");
  UpdateStore store([&zip](const LoggedRequest&) { return CannedReply{.body = zip}; });
  UpdateInfo info = offer();
  info.url = store.url("/pkg.zip");
  info.sha256 = sha256_hex(zip);
  info.size = zip.size();
  RecordedHandOver rec;
  std::vector<std::uint64_t> done;
  EXPECT_EQ(download_stage_and_apply(
                store.ctx(), info, [&done](auto d, auto) { done.push_back(d); }, rec.hand_over()),
            "");
  EXPECT_EQ(done, std::vector<std::uint64_t>{zip.size()});
  EXPECT_EQ(rec.started.size(), 1U);
  EXPECT_EQ(rec.exits, 1);
  EXPECT_EQ(slurp(store.app_dir() / kStagingFolder / "OrvoVantrex.exe"), "MZ new");
  EXPECT_TRUE(fs::is_empty(store.temp()));  // the package is gone
}

// A package that trickles in at 40 KB/s for longer than the time-out: it installs, because only a
// line that goes quiet for that long is given up.
TEST(UpdateSecondHalf, ASlowLineStillInstalls) {
  std::string exe(std::size_t{100} << 10, '\0');
  for (std::size_t i = 0; i < exe.size(); ++i) exe[i] = static_cast<char>((i * 2654435761u) >> 13);
  orvo::testing::TempDir src;
  make_zip(src / "pkg.zip", {{"OrvoVantrex.exe", exe}, {"update_apply.bat", "@echo off\r\n"}});
  const std::string zip = slurp(src / "pkg.zip");
  UpdateStore store(
      [&zip](const LoggedRequest&) { return CannedReply{.body = zip, .bytes_per_s = 40 * 1024}; });
  store.ctx().download_idle_timeout_s = 1.0;  // the whole takes about 2.5 s
  UpdateInfo info = offer();
  info.url = store.url("/pkg.zip");
  info.sha256 = sha256_hex(zip);
  info.size = zip.size();
  RecordedHandOver rec;
  EXPECT_EQ(download_stage_and_apply(store.ctx(), info, {}, rec.hand_over()), "");
  EXPECT_EQ(rec.started.size(), 1U);
  EXPECT_EQ(slurp(store.app_dir() / kStagingFolder / "OrvoVantrex.exe"), exe);
}

// A store that accepts the request and then sends nothing is given up after the idle time.
TEST(UpdateSecondHalf, AQuietLineIsGivenUp) {
  UpdateStore store([](const LoggedRequest&) { return CannedReply{.body = "x", .delay_s = 30}; });
  store.ctx().download_idle_timeout_s = 0.5;
  UpdateInfo info = offer();
  info.url = store.url("/pkg.zip");
  info.sha256 = sha256_hex("x");
  RecordedHandOver rec;
  const std::string failed = download_stage_and_apply(store.ctx(), info, {}, rec.hand_over());
  EXPECT_TRUE(failed.starts_with("Timeout")) << failed;
  EXPECT_TRUE(rec.started.empty());
}

// A read-only stick: the program folder bind-mounted read-only in a mount namespace of a child
// process of its own.
TEST(UpdateSecondHalf, ReadOnlyProgramFolderFailsBeforeAnyDownload) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  UpdateStore store([](const LoggedRequest&) { return CannedReply{.body = "x"}; });
  UpdateInfo info = offer();
  info.url = store.url("/pkg.zip");
  info.sha256 = sha256_hex("x");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    const std::string app = store.app_dir().string();
    std::string answer = "SKIP";
    if (::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(app.c_str(), app.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        ::mount(nullptr, app.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0) {
      RecordedHandOver rec;
      answer = download_stage_and_apply(store.ctx(), info, {}, rec.hand_over());
    }
    (void)!::write(fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (answer == "SKIP") GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(answer, "Pasta do app não é gravável (pendrive protegido?)");
  EXPECT_TRUE(store.requests().empty());
}

}  // namespace
}  // namespace orvo::delivery
