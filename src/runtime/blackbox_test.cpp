#include "runtime/blackbox.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/regex.h"
#include "platform/files.h"
#include "platform/system.h"
#include "testing/test_util.h"

namespace orvo::runtime {
namespace {
using testing::local_tm;
namespace fs = std::filesystem;
using testing::write_text;

std::string read(const fs::path& p) { return platform::read_file(p).value_or("<missing>"); }

// A journal on a fixed wall clock and a manual monotonic clock, in normal (flushing) mode.
class Journal : public ::testing::Test {
 protected:
  BlackboxEnv env() {
    return {[this] { return now_; }, clock_.fn(), [this] { return profile_; }};
  }
  Blackbox journal(std::vector<fs::path> roots) { return Blackbox(std::move(roots), env()); }

  testing::ScopedEnv dir_env_{std::string(BLACKBOX_DIR_ENV), std::nullopt};
  testing::ScopedEnv local_env_{std::string(ALLOW_LOCAL_BLACKBOX_ENV), std::nullopt};
  testing::TempDir tmp_;
  fs::path a_ = tmp_ / "a", b_ = tmp_ / "b";
  std::tm now_ = local_tm(2024, 3, 5, 14, 7, 9);
  common::FakeClock clock_;
  BootProfile profile_ = normal_boot_profile();
};

TEST_F(Journal, DefaultRoots) {
  const fs::path program = tmp_ / "prog", user = tmp_ / "user";
  const struct {
    std::optional<std::string> allow_local;
    bool block_program;
    std::vector<fs::path> roots;
  } cases[] = {
      {std::nullopt, false, {program / "blackbox"}},
      {"0", false, {program / "blackbox"}},
      {"1", false, {program / "blackbox", user / "blackbox"}},
      {" 1 ", false, {program / "blackbox", user / "blackbox"}},
      {std::nullopt, true, {user / "blackbox"}},  // a file where the folder should be
      {"1", true, {user / "blackbox"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(program);
    if (c.block_program) write_text(program / "blackbox", "not a folder");
    testing::ScopedEnv allow(std::string(ALLOW_LOCAL_BLACKBOX_ENV), c.allow_local);
    EXPECT_EQ(default_blackbox_roots(program, user), c.roots)
        << c.allow_local.value_or("unset") << " blocked=" << c.block_program;
    EXPECT_FALSE(fs::exists(program / "blackbox" / ".write_test"));
  }
  // The same folder spelt twice is one root.
  testing::ScopedEnv allow(std::string(ALLOW_LOCAL_BLACKBOX_ENV), "1");
  fs::remove_all(program);
  EXPECT_EQ(default_blackbox_roots(program, program).size(), 1u);
}

TEST_F(Journal, StartSessionWritesHeaderStateAndHeartbeatInEveryRoot) {
  write_text(a_ / "LIVE.txt", "14:00:00  linha antiga\n");
  write_text(b_ / "LIVE.txt", "");  // empty: not archived, the header goes into it
  auto j = journal({a_, b_});
  EXPECT_EQ(platform::get_env(BLACKBOX_DIR_ENV), a_.string());
  now_ = local_tm(2024, 3, 5, 14, 8, 30);
  j.start_session("MEMÓRIA", "Orvo Vantrex 1.1.76");

  const std::string header =
      "===== Orvo Vantrex 1.1.76 · sessão 20240305_140830 =====\n"
      "Início: 2024-03-05 14:08:30\n"
      "Teste: MEMÓRIA\n"
      "Se der tela azul, abra este arquivo após reiniciar.\n" +
      std::string(52, '=') + "\n" + "14:08:30  Caixa-preta ativa · " + a_.string() + "\n";
  const std::string session =
      "{\n  \"status\": \"RUNNING\",\n  \"session_id\": \"20240305_140830\",\n"
      "  \"started_at\": \"2024-03-05T14:08:30\",\n  \"test\": \"MEMÓRIA\",\n"
      "  \"app\": \"Orvo Vantrex 1.1.76\",\n  \"pid\": " +
      std::to_string(platform::current_pid()) + "\n}";
  for (const auto& root : {a_, b_}) {
    EXPECT_EQ(read(root / "LIVE.txt"), header) << root;
    EXPECT_EQ(read(root / "session.json"), session) << root;
    EXPECT_EQ(read(root / "HEARTBEAT.txt"), "14:08:30  TESTE INICIADO · MEMÓRIA\n") << root;
  }
  EXPECT_EQ(read(a_ / "crash_or_run_20240305_140830_prev.txt"), "14:00:00  linha antiga\n");
  EXPECT_FALSE(fs::exists(b_ / "crash_or_run_20240305_140830_prev.txt"));
  EXPECT_TRUE(j.active());
  EXPECT_EQ(j.session_id(), "20240305_140830");
}

TEST_F(Journal, SessionsStartedInTheSameSecondKeepEveryEarlierLog) {
  auto j = journal({a_});
  for (int run = 1; run <= 4; ++run) {
    j.log("corrida " + std::to_string(run));
    j.start_session("CPU", "Orvo Vantrex 1.1.76");
  }
  // The first start found only the "corrida 1" line; each later one found the previous header.
  EXPECT_NE(read(a_ / "crash_or_run_20240305_140709_prev.txt").find("corrida 1"),
            std::string::npos);
  for (int n = 2; n <= 3; ++n) {
    const auto archived =
        read(a_ / ("crash_or_run_20240305_140709_" + std::to_string(n) + "_prev.txt"));
    EXPECT_NE(archived.find("corrida " + std::to_string(n)), std::string::npos) << n;
    EXPECT_NE(archived.find("===== Orvo Vantrex"), std::string::npos) << n;
  }
}

TEST_F(Journal, HeartbeatKeepsTheShortestInterval) {
  const struct {
    bool usb;
    double gap_s;
    bool second_written;
  } cases[] = {{false, 1.0, false}, {false, 2.0, true}, {true, 7.9, false}, {true, 8.0, true}};
  for (const auto& c : cases) {
    profile_ = c.usb ? usb_boot_profile() : normal_boot_profile();
    auto j = journal({a_});
    j.start_session("CPU", "app");  // written regardless, and not counted as the last one
    j.heartbeat("primeiro");
    EXPECT_EQ(read(a_ / "HEARTBEAT.txt"), "14:07:09  primeiro\n");
    clock_.advance(c.gap_s);
    j.heartbeat("segundo");
    EXPECT_EQ(read(a_ / "HEARTBEAT.txt"),
              c.second_written ? "14:07:09  segundo\n" : "14:07:09  primeiro\n")
        << "usb=" << c.usb << " gap=" << c.gap_s;
    clock_.advance(1000);
  }
}

TEST_F(Journal, EndSessionClosesWithTheResult) {
  auto j = journal({a_, b_});
  j.start_session("GPU", "app");
  now_ = local_tm(2024, 3, 5, 15, 0, 1);
  j.end_session("PASS");
  const std::string closed =
      "{\n  \"status\": \"CLEAN_EXIT\",\n  \"session_id\": \"20240305_140709\",\n"
      "  \"closed_at\": \"2024-03-05T15:00:01\"\n}";
  for (const auto& root : {a_, b_}) {
    EXPECT_EQ(read(root / "session.json"), closed);
    EXPECT_EQ(read(root / "HEARTBEAT.txt"), "15:00:01  FIM · PASS\n");
    EXPECT_TRUE(read(root / "LIVE.txt").ends_with("\n15:00:01  FIM DO TESTE · resultado=PASS\n"));
  }
  EXPECT_FALSE(j.active());
  EXPECT_FALSE(j.check_unclean_shutdown());
}

TEST_F(Journal, MarkCleanWithoutSessionUsesTheIdentifierOfCreation) {
  auto j = journal({a_});
  now_ = local_tm(2025, 1, 2, 3, 4, 5);
  j.mark_clean();
  const auto s = common::parse_json_object(read(a_ / "session.json"));
  ASSERT_TRUE(s);
  EXPECT_EQ(common::get_string(*s, "session_id"), "20240305_140709");
  EXPECT_EQ(common::get_string(*s, "closed_at"), "2025-01-02T03:04:05");
}

TEST_F(Journal, UnwritableRootDoesNotStopTheOther) {
  auto j = journal({a_, b_});
  fs::remove_all(a_);
  write_text(a_, "a file where the folder should be");  // e.g. the stick was pulled out
  j.start_session("CPU", "app");
  j.log("linha");
  clock_.advance(10);
  j.heartbeat("batida");
  EXPECT_EQ(read(a_), "a file where the folder should be");
  EXPECT_TRUE(read(b_ / "LIVE.txt").ends_with("14:07:09  linha\n"));
  EXPECT_EQ(read(b_ / "HEARTBEAT.txt"), "14:07:09  batida\n");
  const auto info = j.check_unclean_shutdown();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->root, b_.string());
  j.mark_clean();
  EXPECT_NE(read(b_ / "session.json").find("CLEAN_EXIT"), std::string::npos);
  EXPECT_EQ(j.open_folder(), a_);
}

TEST_F(Journal, SessionFilesThatAreNoRunningSession) {
  auto j = journal({a_});
  const std::optional<std::string> bodies[] = {
      std::nullopt,                                     // missing
      "[1, 2]",                                         // a list
      "\x00\x00\x00\x7f garbage after a power cut",     // not JSON
      "{\"status\": \"RUNNING\", \"test\": \"\xff\"}",  // not UTF-8
      "{\"status\": \"CLEAN_EXIT\"}",
      "{\"status\": \"running\"}",
      "{\"status\": [\"RUNNING\"]}",
  };
  for (const auto& body : bodies) {
    fs::remove(a_ / "session.json");
    if (body) write_text(a_ / "session.json", *body);
    EXPECT_FALSE(j.check_unclean_shutdown()) << body.value_or("missing");
  }
}

TEST_F(Journal, UncleanInfoKeepsTheTailAndTheRootWithMoreLines) {
  auto j = journal({a_, b_});
  std::string live;
  for (int i = 1; i <= 60; ++i) live += "linha " + std::to_string(i) + "\n  \n";
  const std::string running = R"({"status": "RUNNING", "test": "CPU"})";
  write_text(a_ / "session.json", running);
  write_text(a_ / "LIVE.txt", live + "\xff\n");
  write_text(a_ / "HEARTBEAT.txt", "  14:00:00  CPU 1: \xfe 50%\n\n");
  write_text(b_ / "session.json", running);
  write_text(b_ / "LIVE.txt", "só uma\n");

  auto info = j.check_unclean_shutdown();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->root, a_.string());
  EXPECT_EQ(info->live_path, (a_ / "LIVE.txt").string());
  EXPECT_EQ(common::get_string(info->session, "test"), "CPU");
  EXPECT_EQ(info->heartbeat, "14:00:00  CPU 1: \uFFFD 50%");
  ASSERT_EQ(info->tail.size(), 50u);
  EXPECT_EQ(info->tail.front(), "linha 12");
  EXPECT_EQ(info->tail[48], "linha 60");
  EXPECT_EQ(info->tail.back(), "\uFFFD");

  // Without LIVE.txt and heartbeat the running session is still reported, with nothing to show.
  fs::remove(a_ / "LIVE.txt");
  fs::remove(a_ / "HEARTBEAT.txt");
  info = j.check_unclean_shutdown();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->root, b_.string());
  EXPECT_EQ(info->tail, std::vector<std::string>{"só uma"});
  EXPECT_EQ(info->heartbeat, "");
}

}  // namespace
}  // namespace orvo::runtime
