#include <gtest/gtest.h>

#include "common/text.h"
#include "diskevents/event_scoop.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testing/test_util.h"

namespace orvo::diskevents {
namespace {

using platform::RunResult;
using testing::ScopedEnv;
using testing::TempDir;

const std::string kLinux = ORVO_TESTDATA "/event_scoop/linux/";
constexpr std::int64_t kNow = 1742472000LL * 1000000;  // 2025-03-20T12:00:00Z

detail::JournalSources fixture_root() {
  const std::filesystem::path root = kLinux + "root";
  return {root / "proc", root / "sys", root / "etc"};
}

// The machine facts come from the fixture tree and the environment, times in a fixed zone.
struct FixedHost {
  ScopedEnv tz{"TZ", "<-03>3"};
  ScopedEnv computer{"COMPUTERNAME", std::nullopt};
  ScopedEnv username{"USERNAME", std::nullopt};
  ScopedEnv user{"USER", "tecnico"};
};

TEST(EventScoopJournal, RecordedJournalGivesTheCollectionAndItsSummary) {
  FixedHost host;
  std::vector<std::string> argv_seen;
  const platform::Runner runner = [&](const std::vector<std::string>& argv,
                                      const platform::RunOptions&) {
    argv_seen = argv;
    RunResult r;
    r.status = RunResult::Status::exited;
    r.exit_code = 0;
    r.out = platform::read_file(kLinux + "journal.json").value_or("");
    return r;
  };
  const auto got = detail::collect_journal(runner, fixture_root(), kNow);
  ASSERT_TRUE(got.ok()) << got.error;
  EXPECT_EQ(argv_seen,
            (std::vector<std::string>{
                "journalctl", "--system", "--output=json",
                "--output-fields=PRIORITY,SYSLOG_IDENTIFIER,_COMM,_TRANSPORT,MESSAGE",
                "--priority=warning", "--since=@1738584000", "--reverse", "--no-pager"}));

  const EventCollection& c = *got.collection;
  std::vector<std::string> critical;
  for (const auto& e : c.system_critical_error) {
    critical.push_back(e.provider + "/" + e.level);
    EXPECT_FALSE(e.id.has_value());
    EXPECT_EQ(e.log, "System");
  }
  // Errors and worse over 45 days; the 50-day-old entry and the cut-off last line are gone.
  EXPECT_EQ(critical,
            (std::vector<std::string>{"kernel/Erro", "smartd/Crítico", "systemd-coredump/Crítico",
                                      "systemd/Erro", "kernel/Erro"}));
  std::vector<std::string> kernel;
  for (const auto& e : c.kernel_pnp) kernel.push_back(e.level + ":" + e.message.substr(0, 12));
  // Kernel errors and warnings of the last 14 days; a message too long for the journal is empty
  // and one with bytes that are not UTF-8 is repaired.
  EXPECT_EQ(kernel, (std::vector<std::string>{"Erro:ata2.00: exc", "Aviso:nvme nvme0: ",
                                              "Aviso:usb 1-4: Pro", "Aviso:"}));
  EXPECT_EQ(c.kernel_pnp[2].message, "usb 1-4: Product: Teclado Gamer \xEF\xBF\xBD USB");
  const std::string& core = c.system_critical_error[2].message;
  EXPECT_EQ(common::codepoint_count(core), 1203u);
  EXPECT_EQ(core.substr(core.size() - 3), "...");
  EXPECT_EQ(c.system_critical_error[0].time, "2025-03-20T08:00:00.1234560-03:00");
  for (const auto* list :
       {&c.system_key_ids, &c.kernel_power, &c.whea, &c.application_errors, &c.boot_markers}) {
    EXPECT_TRUE(list->empty());
  }
  EXPECT_TRUE(c.minidumps.empty());
  EXPECT_FALSE(c.memory_dmp.has_value());

  const auto& m = c.machine;
  EXPECT_EQ(m.computer, "oficina-bancada");
  EXPECT_EQ(m.user, "tecnico");
  EXPECT_EQ(m.total_ram_gb, 15.6);
  EXPECT_EQ(m.last_boot, "2025-03-17T09:00:00.0000000-03:00");
  EXPECT_EQ(m.collected_at, "2025-03-20T09:00:00.0000000-03:00");
  EXPECT_EQ(m.days_lookback, 45);

  const std::string resumo = resumo_text(c);
  const std::string want = platform::read_file(kLinux + "RESUMO.txt").value_or("");
  if (resumo != want) {
    platform::write_file_atomic(std::string(ORVO_BUILD_DIR) + "/golden_linux_RESUMO.txt", resumo);
    ADD_FAILURE() << "RESUMO.txt differs; actual in " ORVO_BUILD_DIR "/golden_linux_RESUMO.txt";
  }
}

TEST(EventScoopJournal, MachineBlockWithoutSourcesStaysAbsent) {
  FixedHost host;
  ScopedEnv user("USER", std::nullopt);
  ScopedEnv name("COMPUTERNAME", "BANCADA-07");
  TempDir empty;
  const auto m = detail::linux_machine({empty / "proc", empty / "sys", empty / "etc"}, kNow);
  EXPECT_EQ(m.computer, "BANCADA-07");
  for (const auto* v : {&m.user, &m.manufacturer, &m.model, &m.os, &m.os_version, &m.os_build,
                        &m.last_boot, &m.bios, &m.board}) {
    EXPECT_FALSE(v->has_value());
  }
  EXPECT_FALSE(m.total_ram_gb.has_value());
  EXPECT_EQ(m.days_lookback, 45);
}

// journalctl itself is replaced by scripts put first on PATH, run as real child processes.
TEST(EventScoopJournal, JournalctlAnswersAndFailures) {
  FixedHost host;
  struct Case {
    const char* script;  // empty: no journalctl on PATH at all
    std::string want_error;
    bool ok;
  };
  const Case cases[] = {
      {"echo 'Failed to open journal: Permission denied' >&2; exit 3",
       "journalctl não retornou dados (code=3).\nFailed to open journal: Permission denied\n",
       false},
      {"echo 'No journal files were found.' >&2; exit 0", "", true},
      {"echo 'isto não é json'; exit 0", "JSON inválido.\nSTDOUT:\nisto não é json\nSTDERR:\n",
       false},
      {"", "programa não encontrado: journalctl", false},
  };
  for (const auto& c : cases) {
    TempDir bin;
    if (*c.script) testing::write_script(bin / "journalctl", c.script);
    ScopedEnv path("PATH", bin.path().string());
    const auto got = detail::collect_journal(platform::default_runner(), fixture_root(), kNow);
    EXPECT_EQ(got.ok(), c.ok) << c.script;
    EXPECT_EQ(got.error, c.want_error) << c.script;
    if (got.ok()) {
      EXPECT_TRUE(got.collection->system_critical_error.empty());
    }
  }
}

// The collector's own program, copied out of the build so its folder lands in a temporary place.
struct Program {
  TempDir dir;
  std::filesystem::path exe = dir / "OrvoRevadAriva";
  Program() { std::filesystem::copy_file(ORVO_REVAD_ARIVA_EXE, exe); }

  platform::RunResult run(std::map<std::string, std::string> env) const {
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "";
    platform::RunOptions opts;
    opts.env = std::move(env);
    opts.timeout = std::chrono::seconds(200);
    return platform::run_process({exe.string()}, opts);
  }
  std::vector<std::filesystem::path> folders() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir / "RevadAriva", ec)) {
      out.push_back(e.path());
    }
    return out;
  }
};

TEST(EventScoopProgram, WritesACollectionFolderOnThisMachine) {
  if (!platform::find_program("journalctl")) GTEST_SKIP() << "journalctl is not installed";
  Program prog;
  const auto res = prog.run({{"COMPUTERNAME", "BANCADA-07"}});
  ASSERT_EQ(res.status, RunResult::Status::exited) << res.error;
  EXPECT_EQ(res.exit_code, 0) << res.out << res.err;
  EXPECT_EQ(res.out.rfind("Orvo Revad Ariva 1.0\nColetando Event Viewer + minidumps + MeasuredBoot"
                          "...\n(pode levar 20–60 segundos)\n\n",
                          0),
            0u);
  EXPECT_NE(res.out.find("Pronto!\nPasta gerada:\n  "), std::string::npos);
  EXPECT_NE(
      res.out.find("  RESUMO.txt   <- abra este primeiro\n  events.json  <- dados completos\n"),
      std::string::npos);

  const auto folders = prog.folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].filename().string().rfind("BANCADA-07_", 0), 0u);
  for (const char* f :
       {"events.json", "RESUMO.txt", "minidumps.txt", "measured_boot.txt", "LEIA-ME.txt"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(folders[0] / f)) << f;
  }
  const auto events =
      common::parse_json_object(platform::read_file(folders[0] / "events.json").value_or(""));
  ASSERT_TRUE(events);
  EXPECT_EQ((*events)["machine"]["days_lookback"], 45);
  EXPECT_TRUE((*events)["system_critical_error"].is_array());
  EXPECT_EQ(platform::read_file(folders[0] / "RESUMO.txt")
                .value_or("")
                .rfind("Orvo Revad Ariva 1.0\n", 0),
            0u);
  EXPECT_EQ(platform::read_file(folders[0] / "LEIA-ME.txt"),
            "Orvo Revad Ariva 1.0\n\nLeve esta pasta inteira (ou só RESUMO.txt + events.json) "
            "para análise.\nPasta: " +
                folders[0].string() + "\n");
}

TEST(EventScoopProgram, FailedCollectionLeavesErroTxtAndExitsWithOne) {
  Program prog;
  TempDir bin;
  testing::write_script(bin / "journalctl", "echo 'journal corrompido' >&2; exit 5");
  const auto res = prog.run({{"PATH", bin.path().string()}, {"COMPUTERNAME", ""}});
  ASSERT_EQ(res.status, RunResult::Status::exited) << res.error;
  EXPECT_EQ(res.exit_code, 1);
  const auto folders = prog.folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].filename().string().rfind("PC_", 0), 0u);
  const auto erro = folders[0] / "ERRO.txt";
  EXPECT_EQ(platform::read_file(erro),
            "journalctl não retornou dados (code=5).\njournal corrompido\n\n\nEtapa: coleta\n");
  EXPECT_NE(res.out.find("FALHA: journalctl não retornou dados (code=5).\njournal corrompido\n\n"
                         "Detalhes: " +
                         erro.string() + "\n"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folders[0] / "RESUMO.txt"));
}

}  // namespace
}  // namespace orvo::diskevents
