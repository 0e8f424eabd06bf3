#include "engines/ram_prepare.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "platform/system.h"

extern char** environ;

namespace orvo::engines {
namespace {

using common::Json;
using platform::ProcessInfo;

constexpr std::uint64_t MiB = 1048576;

ProcessSource fake_source(std::vector<ProcessInfo> procs, bool memory = true) {
  ProcessSource s;
  s.list = [procs] { return std::optional(procs); };
  s.memory = [memory]() -> std::optional<platform::MemoryStatus> {
    if (!memory) return std::nullopt;
    return platform::MemoryStatus{16ull << 30, 6ull << 30};
  };
  s.own_pid = 999;
  return s;
}

std::vector<ProcessInfo> sample() {
  return {{101, "chrome.exe", 400 * MiB, 1},
          {102, "Chrome.exe", 300 * MiB, 2},
          {103, "chrome.exe", 200 * MiB, 3},
          {104, "explorer.exe", 500 * MiB, 4},
          {105, "tool<b>&co.exe", 35 * MiB, 5},
          {106, "tiny.exe", MiB / 2, 6},
          {999, "OrvoVantrex.exe", 800 * MiB, 7},
          {0, "System Idle Process", 0, 0},
          {107, "", 50 * MiB, 8},
          {108, "norss.exe", std::nullopt, 9}};
}

TEST(RamPrepare, GroupsByNameLargestFirstAndSkipsProtected) {
  const auto groups = list_ram_consumers(12, 40.0, fake_source(sample()));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "chrome.exe");
  EXPECT_DOUBLE_EQ(groups[0].mb, 900.0);
  EXPECT_EQ(groups[0].pids, (std::vector<long>{101, 102, 103}));
  EXPECT_TRUE(groups[0].safe);
  EXPECT_EQ(groups[0].count, 3);
  EXPECT_EQ(groups[1].name, "pid-107");
  EXPECT_FALSE(groups[1].safe);
  EXPECT_EQ(list_ram_consumers(0, 40.0, fake_source(sample())).size(), 1u);  // at least one
  ProcessSource broken;
  broken.list = [] { return std::optional<std::vector<ProcessInfo>>(); };
  EXPECT_TRUE(list_ram_consumers(12, 40.0, broken).empty());
}

TEST(RamPrepare, SnapshotUsesItsLowerMinimumAndReadsMemory) {
  const auto snap = snapshot_ram_consumers(10, fake_source(sample()));
  EXPECT_DOUBLE_EQ(snap.free_gb, 6.0);
  EXPECT_DOUBLE_EQ(snap.total_gb, 16.0);
  EXPECT_DOUBLE_EQ(snap.used_percent, 62.5);
  ASSERT_EQ(snap.top.size(), 3u);  // the 35 MiB process is in (minimum 30)
  EXPECT_EQ(snap.top[2].name, "tool<b>&co.exe");
  const auto no_mem = snapshot_ram_consumers(10, fake_source(sample(), false));
  EXPECT_DOUBLE_EQ(no_mem.total_gb, 0.0);
  EXPECT_EQ(no_mem.top.size(), 3u);
  EXPECT_EQ(
      common::dump(to_json(snap))
          .rfind(
              R"({"free_gb": 6.0, "used_percent": 62.5, "total_gb": 16.0, "top": [{"name": "chrome.exe")",
              0),
      0u);
  EXPECT_EQ(ram_consumer_snapshot_from_json(to_json(snap)), snap);
}

TEST(RamPrepare, Formatters) {
  const Json snap = to_json(snapshot_ram_consumers(10, fake_source(sample())));
  EXPECT_EQ(format_consumers_plain(snap),
            "1. chrome.exe \xC3\x97"
            "3 \xC2\xB7 900 MB\n2. pid-107 \xC2\xB7 50 MB\n"
            "3. tool<b>&co.exe \xC2\xB7 35 MB");
  const auto tg = format_consumers_telegram(snap);
  ASSERT_EQ(tg.size(), 4u);
  EXPECT_EQ(tg[0], "<b>Apps em memória (antes do stress) · livre 6.0 GB (62% em uso)</b>");
  EXPECT_EQ(tg[1], "• chrome.exe ×3 — 900 MB");
  EXPECT_EQ(tg[3], "• toolb&amp;co.exe — 35 MB");  // brackets stripped, "&" escaped

  Json odd = snap;
  odd["top"][1] = "not an object";
  odd["top"][0]["mb"] = "x";
  EXPECT_EQ(format_consumers_plain(odd, 2),
            "1. chrome.exe \xC3\x97"
            "3 \xC2\xB7 ?");
  EXPECT_EQ(format_consumers_plain(nullptr), "");
  EXPECT_TRUE(format_consumers_telegram(Json::array()).empty());

  const Json identity = {{"system_model", " Inspiron <5000> "}, {"serial", "SN&1"}, {"host", "pc"}};
  const auto msg = format_consumers_standalone_message(snap, identity, "José", 10);
  EXPECT_EQ(msg.substr(0, msg.find("\n\n")),
            "<b>Orvo Vantrex · Apps em memória</b>\n• Inspiron &lt;5000&gt; · SN&amp;1 · pc\n"
            "• Operador: José");
  EXPECT_NE(msg.find("\n\n<b>Apps em memória"), std::string::npos);
  EXPECT_EQ(msg.substr(msg.rfind('\n') + 1),
            "<i>Enviado ao abrir Preparar RAM (antes do stress).</i>");

  const Json empty = {
      {"free_gb", 1.0}, {"used_percent", 2.0}, {"total_gb", 3.0}, {"top", Json::array()}};
  EXPECT_TRUE(format_consumers_telegram(empty).empty());
  EXPECT_EQ(format_consumers_standalone_message(empty),
            "<b>Orvo Vantrex · Apps em memória</b>\n\nNenhum consumidor grande listado.\n\n"
            "<i>Enviado ao abrir Preparar RAM (antes do stress).</i>");
}

pid_t spawn(std::vector<std::string> argv) {
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), environ), 0);
  return pid;
}

bool alive(pid_t pid) {
  int st = 0;
  return ::waitpid(pid, &st, WNOHANG) == 0;
}

TEST(RamPrepare, ClosesListedProcessesAndRefusesUnverifiedIds) {
  const pid_t polite = spawn({"/bin/sleep", "30"});
  const pid_t stubborn = spawn({"/bin/sh", "-c", "trap '' TERM; exec sleep 30"});
  const pid_t reused = spawn({"/bin/sleep", "30"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the exec settle
  list_ram_consumers();                                         // the walk records what it saw
  // An id whose process is not the one that was listed (reused by the system).
  auto info = platform::process_info(reused);
  ASSERT_TRUE(info);
  info->start_time += 1;
  remember_listed_process(*info);

  const Json pids = {polite, polite, stubborn, reused, 0, -5, "x", 1.5, 2147483000};
  const auto r = terminate_by_pids(pids, 0.3);
  EXPECT_EQ(r.closed, (std::vector<std::string>{"sleep (" + std::to_string(polite) + ")",
                                                "sleep (" + std::to_string(stubborn) + ")"}));
  ASSERT_EQ(r.failed.size(), 2u);
  EXPECT_EQ(r.failed[0],
            "pid " + std::to_string(reused) + ": o id agora pertence a outro processo");
  EXPECT_EQ(r.failed[1], "pid 2147483000: processo não existe mais");
  EXPECT_EQ(r.closed_n, 2);
  EXPECT_EQ(r.failed_n, 2);
  EXPECT_EQ(ram_close_result_from_json(to_json(r)), r);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(alive(polite));
  EXPECT_FALSE(alive(stubborn));  // ignored SIGTERM, so it was killed
  EXPECT_TRUE(alive(reused));
  ::kill(reused, SIGKILL);
  ::waitpid(reused, nullptr, 0);
}

TEST(RamPrepare, ProtectedNamesAreNeverClosed) {
  EXPECT_TRUE(PROTECTED_NAMES.count("explorer.exe"));
  EXPECT_EQ(SAFE_CLOSE_NAMES.size(), 21u);
  // The process list only shows this process's own name among the protected ones here; its own
  // id is ignored outright.
  const auto r = terminate_by_pids(Json::array({static_cast<long>(platform::current_pid())}));
  EXPECT_EQ(r.closed_n + r.failed_n, 0);
}

}  // namespace
}  // namespace orvo::engines
