/*
 * Checks the storage texts against recorded tool reports and small hand-made dictionaries.
 * Recorded smartctl and BitLocker outputs go through the program's own parsers, with a fake
 * process runner in place of real commands, and the results are handed to the view functions, so a
 * change in either half can break an expectation. Most tests compare whole rows or titles, and the
 * larger ones walk tables of named cases. The banner test runs its refused and unanswered queries
 * both with and without elevation, because the wording depends on it.
 */
#include "testpanels/storage_view.h"

#include <gtest/gtest.h>

#include <map>

#include "common/numbers.h"
#include "diskevents/bitlocker_status.h"
#include "diskevents/storage.h"
#include "testing/fake_process.h"
#include "testpanels/testpanels_test_util.h"
#include "window/kit/palette.h"

namespace orvo::testpanels {
namespace {

using common::Json;
using diskevents::BitLockerVolume;

// The path is relative to the test data folder.
std::string recorded(const std::string& rel) { return orvo::testing::slurp(test::kData / rel); }

// The BitLocker query flow of the program, answered with recorded outputs: PowerShell with one
// output (or unable to start), manage-bde per letter.
BitLockerList query(const std::optional<std::string>& powershell,
                    const std::map<std::string, std::string>& manage_bde,
                    std::vector<std::string> letters, bool elevated) {
  // The lambda captures the arguments by reference, which holds because the runner is used inside
  // this call. A command without a prepared answer reports that it did not start, so passing no
  // PowerShell output makes the query look for another source.
  platform::Runner runner = [&](const std::vector<std::string>& argv, const platform::RunOptions&) {
    if (argv.at(0) == "powershell.exe" && powershell) return orvo::testing::exited(*powershell);
    if (argv.at(0) == "manage-bde.exe") {
      // The third argument is the drive letter, so the keys of the map have to be written as the
      // query passes them, such as "C:".
      if (auto it = manage_bde.find(argv.at(2)); it != manage_bde.end()) {
        return orvo::testing::exited(it->second);
      }
    }
    return orvo::testing::not_started();
  };
  // elevated is passed on because the query words its failure entries by the rights it had.
  return diskevents::detail::query_bitlocker_volumes(letters, {runner, elevated, letters});
}

BitLockerVolume manage_bde(const std::string& file, const std::string& letter) {
  // value() throws when the recording yields no volume, so a broken recording fails the test here
  // instead of in a later comparison.
  return diskevents::detail::parse_manage_bde(recorded("bitlocker/manage-bde/" + file), letter)
      .volume.value();
}

TEST(StorageDetails, RowsPerProtocolFromRecordedSmartctlReports) {
  struct Case {
    std::string report, requested;
    std::optional<std::string> interface_;
    std::size_t rows;
    std::string last_key;
  };
  // The same SATA report is used twice, the second time relabelled as USB: 13 rows shrink to 8
  // plus the note, which makes 9.
  const std::vector<Case> cases = {
      {"smartctl/nvme_sabrent_rocket4.json", "/dev/nvme0", std::nullopt, 16, "pending"},
      {"smartctl/sat_samsung_pm883.json", "/dev/sda", std::nullopt, 13, "pending"},
      {"smartctl/sat_samsung_pm883.json", "/dev/sda", "USB", 9, "usb_note"},
  };
  for (const auto& c : cases) {
    auto device = diskevents::detail::smartctl_device(
        common::parse_json(recorded(c.report)).value(), c.requested, false);
    // Both fields are set because the view reads protocol first for the detail rows but interface
    // first for the table row; changing one would leave the other with the report's value.
    if (c.interface_) device.protocol = device.interface_ = c.interface_;
    const Json drive = diskevents::to_json(device);
    const auto rows = drive_detail_rows(drive);
    // An assertion that stops the test, since front() and back() below need a row to exist.
    ASSERT_EQ(rows.size(), c.rows) << c.report;
    EXPECT_EQ(rows.back().key, c.last_key);
    EXPECT_EQ(rows.front().value, *device.model);
    if (c.interface_) {
      EXPECT_EQ(rows.back().value, "Mídia USB — SMART/saúde não certificados");
      EXPECT_EQ(drive_kpis(drive).endurance, "N/D");
      // Cell 5 is the endurance column, blanked for a USB drive even though the report behind it
      // is that of an internal one.
      EXPECT_EQ(disk_row(drive, 0, {})[5], "N/D");
      continue;
    }
    // The five rows before the health row apply to every drive, so its place is fixed for NVMe and
    // SATA alike.
    EXPECT_EQ(rows[5].caption, "Endurance restante (100−% Used)");
    EXPECT_NE(drive_kpis(drive).temperature, "N/D");
  }
  // The NVMe drive in full: the values as the tab shows them.
  const Json nvme = diskevents::to_json(diskevents::detail::smartctl_device(
      common::parse_json(recorded("smartctl/nvme_sabrent_rocket4.json")).value(), "/dev/nvme0",
      false));
  // Indexing by key frees the checks from row order. A missing key would read as an empty text and
  // fail the comparison.
  std::map<std::string, std::string> by_key;
  for (const auto& r : drive_detail_rows(nvme)) by_key[r.key] = r.value;
  // The expected text is derived from the parsed value, so this checks formatting and unit, not a
  // fixed temperature.
  EXPECT_EQ(by_key["temp"], common::format_fixed(nvme["temperature_c"].get<double>(), 0) + " °C");
  EXPECT_EQ(by_key["wear"], common::format_fixed(nvme["wear_percent"].get<double>(), 0) + " %");
  EXPECT_EQ(by_key["realloc"], "N/D");
}

TEST(StorageTable, CellsMetaAndTheMissingValues) {
  // With no index, row position 3 becomes the disk number, and the missing capacity reads "0 GB"
  // while the other gaps read "N/D".
  const Json bare = Json{{"model", "Disco Sem Índice"}, {"interface", "SATA"}};
  EXPECT_EQ(disk_row(bare, 3, {}), (std::vector<std::string>{"3", "Disco Sem Índice", "N/D", "SATA",
                                                             "0 GB", "N/D", "N/D"}));
  // Each field takes a different path: index 2 beats position 0, the empty model counts as
  // missing, the capacity is present but not a number, and 41.6 rounds to 42.
  const Json odd =
      Json{{"index", 2},         {"model", ""},           {"capacity_gb", "muito"},
           {"protocol", "NVMe"}, {"temperature_c", 41.6}, {"health_remaining_percent", 97.0}};
  EXPECT_EQ(disk_row(odd, 0, {}),
            (std::vector<std::string>{"2", "N/D", "N/D", "NVMe", "N/D", "97%", "42 °C"}));
  // The missing model becomes "SSD" here, where the table shows "N/D" for the same drive.
  EXPECT_EQ(drive_meta(odd), "SSD · saúde 97% · 42°C");
  // Forty letters are cut to 36, and the absent health and temperature each have their own
  // wording.
  EXPECT_EQ(drive_meta(Json{{"model", std::string(40, 'M')}}),
            std::string(36, 'M') + " · saúde N/D · temp N/D");
  EXPECT_EQ(drive_kpis(odd), (DriveKpis{"97%", "42°C", "N/D", "N/D"}));
}

TEST(StorageBitLocker, LockMarksLabelEndingsAndDetailRows) {
  const auto list =
      query(recorded("bitlocker/ps_protected_and_locked.txt"), {}, {"C:", "D:"}, true);
  ASSERT_EQ(list.size(), 2u);
  // D: (disk 1) is protected: the drive with index 1 carries the mark, also by row position.
  EXPECT_EQ(disk_row(Json{{"index", 1}, {"model", "WD"}}, 0, list)[1], "WD 🔒");
  EXPECT_EQ(disk_row(Json{{"model", "WD"}}, 1, list)[1], "WD 🔒");
  // An index that is not a number blocks the match by position: the drive sits in row 1 like the
  // one before it, yet gets no lock.
  EXPECT_EQ(disk_row(Json{{"index", "x"}, {"model", "WD"}}, 1, list)[1], "WD");
  // A valid index that no entry carries gets no lock either; position 1 is not tried instead.
  EXPECT_EQ(disk_row(Json{{"index", 7}, {"model", "WD"}}, 1, list)[1], "WD");

  // 12.04 shows as "12.0", which fixes the single decimal of the free space.
  const Json c_volume = Json{{"root", "C:\\"}, {"free_gb", 12.04}};
  EXPECT_EQ(volume_label(c_volume, bitlocker_for_root("C:\\", list)),
            "C:\\  (12.0 GB livres)  ·  BitLocker");
  // The same volume with a refused query: the label ends in "?" instead of leaving the state out.
  const auto refused = query(recorded("bitlocker/ps_denied.txt"), {}, {"C:"}, false);
  EXPECT_EQ(volume_label(c_volume, bitlocker_for_root("C:\\", refused)),
            "C:\\  (12.0 GB livres)  ·  BitLocker ?");
  // With neither free space nor an entry, only the root remains.
  EXPECT_EQ(volume_label(Json{{"root", "E:\\"}}, std::nullopt), "E:\\");

  // Five protectors lie between the two limits: the detail rows take up to six and show them all,
  // while the banner stops at four.
  BitLockerVolume five = list[0];
  five.key_protectors = {{"Tpm", "RecoveryPassword", "Password", "StartupKey", "TpmPin"}};
  EXPECT_EQ(bitlocker_detail_rows(five),
            (std::vector<DetailRow>{
                {"bitlocker", "BitLocker", "ATIVO · On · XtsAes128 · Unlocked"},
                {"bl_status", "BitLocker status", "FullyEncrypted"},
                {"bl_keys", "Protetores", "Tpm, RecoveryPassword, Password, StartupKey, TpmPin"},
                {"bl_src", "Fonte BitLocker", "Get-BitLockerVolume"}}));
  EXPECT_EQ(bitlocker_banner(five, list, std::nullopt, true).hint,
            "Tpm · RecoveryPassword · Password · StartupKey");
  EXPECT_EQ(bitlocker_detail_rows(refused.front()).front().value, "Indisponível (admin)");
  // A drive with an index matches its own entry; without one, the chosen volume's.
  EXPECT_EQ(drive_bitlocker(Json{{"index", 1}}, list, list[0])->mount_point, "D:");
  // Without an index the disk number plays no part, so the chosen C: entry comes back although the
  // list also holds D:.
  EXPECT_EQ(drive_bitlocker(Json::object(), list, list[0])->mount_point, "C:");
}

TEST(StorageBitLocker, EveryBannerRowFromRecordedOutputs) {
  const auto protected_locked =
      query(recorded("bitlocker/ps_protected_and_locked.txt"), {}, {"C:", "D:"}, true);
  const auto in_progress = query(recorded("bitlocker/ps_cim_in_progress.txt"), {}, {"C:"}, true);
  const auto unprotected = query(recorded("bitlocker/ps_unprotected.txt"), {}, {"C:"}, true);
  // The query for this volume worked but its protection is undetermined, which sends the banner on
  // to judge the whole list.
  const auto locked = manage_bde("en_locked.txt", "D");
  const auto on = manage_bde("pt_protected.txt", "C");
  const auto off = manage_bde("pt_unprotected.txt", "C");
  struct Case {
    std::string name;
    // Unset leaves the choice to the banner, which takes the C: entry computed in the loop below,
    // or else one from the list.
    std::optional<BitLockerVolume> entry;
    BitLockerList list;
    bool elevated;
    std::string title, hint, card, card_colour, icon;
  };
  const std::string y(window::YELLOW), g(window::GREEN), m(window::MUTED);
  // These cases do not depend on the elevation under test, so each is listed once; the
  // "encrypting" one also shows that a volume can be active while its protection status still
  // reads Off.
  std::vector<Case> cases = {
      {"nothing", std::nullopt, {}, true, "BitLocker: sem dados ainda", "", "—", m, "❔"},
      {"protected", std::nullopt, protected_locked, false,
       "BitLocker ATIVO · C: · proteção On · XtsAes128 · Unlocked", "Tpm · RecoveryPassword",
       "ATIVO", y, "🔒"},
      {"encrypting", std::nullopt, in_progress, true,
       "BitLocker ATIVO · C: · proteção Off · XtsAes128 · 38%", "EncryptionInProgress", "ATIVO", y,
       "🔒"},
      {"fully encrypted",
       on,
       {on},
       true,
       "BitLocker ATIVO · C: · proteção Proteção Ativada · XTS-AES 128 · Desbloqueado",
       "TPM · Senha Numérica",
       "ATIVO",
       y,
       "🔒"},
      // The mount point as the query printed it.
      {"off", std::nullopt, unprotected, false, "BitLocker desligado em C:\\", "FullyDecrypted",
       "OFF", g, "🔓"},
      {"another protected",
       locked,
       {locked, on},
       true,
       "BitLocker ATIVO em: C:",
       "Atenção na oficina — backup/chave de recuperação",
       "ATIVO",
       y,
       "🔒"},
      {"nothing off",
       locked,
       {locked},
       true,
       "Nenhum volume com BitLocker ativo detectado",
       "Consulta Windows OK",
       "OFF",
       g,
       "🔓"},
      {"undetermined and off",
       locked,
       {locked, off},
       true,
       "Nenhum volume com BitLocker ativo detectado",
       "Consulta Windows OK",
       "OFF",
       g,
       "🔓"},
  };
  for (const bool elevated : {false, true}) {
    // Refused everywhere: never read as off, whatever the process's rights.
    const auto denied = query(recorded("bitlocker/ps_denied.txt"), {}, {"C:"}, elevated);
    // The double colon is intended: the mount point "C:" is followed by the title's own colon. The
    // detail mentions no module or feature, so the elevated variant is a failed query and not a
    // missing one.
    cases.push_back({"denied", std::nullopt, denied, elevated,
                     elevated ? "BitLocker em C:: consulta falhou"
                              : "BitLocker em C:: abra o Orvo como administrador",
                     "BitLocker API indisponivel sem administrador", elevated ? "N/D" : "ADMIN", y,
                     "🔐"});
    // The given entry is undetermined and the other one was refused, so with no volume off the
    // banner asks for rights, or reports the failure when they are already there.
    cases.push_back({"undetermined and refused",
                     locked,
                     {locked, denied.front()},
                     elevated,
                     elevated ? "BitLocker: consulta do Windows falhou — estado não confirmado"
                              : "BitLocker: rode o Orvo como administrador para confirmar",
                     elevated ? "A API do Windows não respondeu mesmo com elevação"
                              : "Sem elevação a API do Windows nega a consulta",
                     elevated ? "N/D" : "ADMIN",
                     y,
                     "🔐"});
    // Nothing could be asked: the placeholders say why by the rights the query had.
    const auto none = query(std::nullopt, {}, {"E:"}, elevated);
    // The expected hint is the entry's own detail, so this also requires that text to fit the
    // limit of 64 uncut.
    cases.push_back({"no source", std::nullopt, none, elevated,
                     elevated ? "BitLocker em E:: recurso/API ausente"
                              : "BitLocker em E:: abra o Orvo como administrador",
                     *none.front().detail, elevated ? "API" : "ADMIN", y, "🔐"});
    // PowerShell does not start but manage-bde answers with a refusal, which covers the second
    // source on its own.
    const auto bde =
        query(std::nullopt, {{"C:", recorded("bitlocker/manage-bde/en_not_admin.txt")}}, {"C:"},
              elevated);
    cases.push_back({"manage-bde refused", std::nullopt, bde, elevated,
                     std::string("BitLocker em C:: ") +
                         (elevated ? "recurso/API ausente" : "abra o Orvo como administrador"),
                     *bde.front().detail, elevated ? "API" : "ADMIN", y, "🔐"});
  }
  for (const auto& c : cases) {
    // Stands in for a user who has C: selected; cases that bring their own entry are not affected
    // by it.
    const auto chosen = c.list.empty() ? std::nullopt : bitlocker_for_root("C:\\", c.list);
    const BannerView b = bitlocker_banner(c.entry, c.list, chosen, c.elevated);
    // The elevation is printed next to the name because the failure cases appear twice under the
    // same name.
    EXPECT_EQ(b.title, c.title) << c.name << " " << c.elevated;
    EXPECT_EQ(b.hint, c.hint) << c.name;
    EXPECT_EQ(b.card, c.card) << c.name << " " << c.elevated;
    EXPECT_EQ(b.card_colour, c.card_colour) << c.name;
    EXPECT_EQ(b.icon, c.icon) << c.name;
  }
  // The failed-query hints are cut to 64 characters.
  BitLockerVolume long_detail = manage_bde("en_locked.txt", "D");
  // A valid entry is turned into a failed one, so that its long detail becomes the hint.
  long_detail.query_ok = false;
  long_detail.detail = std::string(100, 'x');
  // size() counts bytes, which equals characters here because the text is plain ASCII.
  EXPECT_EQ(bitlocker_banner(long_detail, {long_detail}, std::nullopt, false).hint.size(), 64u);
}

TEST(StorageLogs, RowsOfARecordAndOfAFailedRead) {
  // Three tests and two errors cover the branches: the first test becomes the "ultimo" row, the
  // second has no hours, the third fills st3, and two errors bring the "2 regs" prefix.
  const Json diag =
      Json{{"summary", "2 erros no log"},
           {"current", {{"status_pt", "Em andamento"}, {"percent", 30}}},
           {"selftest_entries",
            {{{"kind", "Short offline"}, {"status_pt", "Sem erros"}, {"when_hours", 1708}},
             {{"kind", "Extended offline"}, {"status_pt", "Sem erros"}},
             {{"kind", "Short offline"}, {"status_pt", "FALHOU"}, {"when_hours", 12}}}},
           {"error_entries", {{{"detail", "UNC at LBA 0x10"}}, {{"detail", "ICRC"}}}}};
  // The latest test ends in " h ligado" and the older ones in " h", so the two suffixes are
  // checked separately.
  EXPECT_EQ(smart_log_rows(diag),
            (std::vector<DetailRow>{
                {"resumo", "Resumo", "2 erros no log"},
                {"atual", "Agora", "Em andamento (30%)"},
                {"ultimo", "Último self-test", "Short offline: Sem erros · 1708 h ligado"},
                {"erros", "Log de erros", "2 regs · UNC at LBA 0x10"},
                {"st2", "Self-test #2", "Extended offline: Sem erros"},
                {"st3", "Self-test #3", "Short offline: FALHOU · 12 h"}}));
  // A failed read still has all its fields, only empty; its summary carries the reason and the
  // other rows fall to their defaults.
  const Json failed = Json{{"ok", false},
                           {"summary", "Falha ao ler logs: sem smartctl"},
                           {"error_entries", Json::array()},
                           {"selftest_entries", Json::array()},
                           {"current", Json::object()}};
  EXPECT_EQ(smart_log_rows(failed),
            (std::vector<DetailRow>{
                {"resumo", "Resumo", "Falha ao ler logs: sem smartctl"},
                {"atual", "Agora", "—"},
                {"ultimo", "Último self-test", "Sem histórico (comum em alguns NVMe)"},
                {"erros", "Log de erros", "Nenhum erro listado"}}));
  // A text in place of a record gives default rows and does not throw.
  EXPECT_EQ(smart_log_rows(Json("not a record")).front().value, "—");
}

TEST(StorageBenchmarkView, ProgressLabels) {
  EXPECT_EQ(progress_text(42.0, "sequential_read"), "Leitura 42%");
  // "complete" has no label of its own, so the phase name itself is shown.
  EXPECT_EQ(progress_text(100.0, "complete"), "complete 100%");
  // Without a phase there is no leading space either.
  EXPECT_EQ(progress_text(12.0, ""), "12%");
  EXPECT_EQ(progress_text(7.0, "firmware_self_test"), "Self-test 7%");
}

TEST(StorageBenchmarkView, ResultsAsTheGridAndCardShowThem) {
  // The content does not matter: one element makes the reading non-empty, which is what "SMART
  // estável" asks for.
  const Json stable_after = Json::array({Json{{"model", "X"}}});
  struct Case {
    std::string name;
    Json result;
    std::string verify, card;
    std::optional<std::string> fwtest, meta;
  };
  // Together the cases fix the precedence: a worsened attribute beats the quick profile, a failed
  // verify or self-test gives "FALHOU", and a warning or a timeout still ends as "CONCLUÍDO". The
  // zero in verify_errors has to appear as "?". The last two have no profile, so meta stays unset
  // and the card is not "RÁPIDO" even though one of them says "sem verify".
  const std::vector<Case> cases = {
      {"quick stable",
       {{"profile", "quick"}, {"smart_after", stable_after}, {"smart_delta", Json::object()}},
       "sem verify · SMART estável",
       "RÁPIDO",
       std::nullopt,
       "Perfil quick · sem verify · SMART estável"},
      {"quick worsened",
       {{"profile", "quick"}, {"smart_delta", {{"worsened", Json::array({Json::object()})}}}},
       "sem verify · SMART piorou ×1",
       "FALHOU",
       std::nullopt,
       "Perfil quick · sem verify · SMART piorou ×1"},
      {"complete verify failed",
       {{"profile", "complete"}, {"verify_ok", false}, {"verify_errors", 0}},
       "verify FALHOU (? págs)",
       "FALHOU",
       std::nullopt,
       "Perfil complete · verify FALHOU (? págs)"},
      {"hunt warning, self-test timed out",
       {{"profile", "hunt"},
        {"verify_ok", true},
        {"smart_delta", {{"worsened", Json::array()}, {"warning_count", 2}}},
        {"firmware_self_test", {{"ok", false}, {"timeout", true}, {"message", "tempo esgotado"}}}},
       "verify OK · Error Log +2 (aviso)",
       "CONCLUÍDO",
       "Short incompleto",
       "Perfil hunt · verify OK · Error Log +2 (aviso)"},
      {"self-test not started",
       {{"profile", "complete"},
        {"verify_ok", true},
        {"firmware_self_test", {{"ok", false}, {"skipped", true}, {"this_run", true}}}},
       "verify OK",
       "CONCLUÍDO",
       "Short pulado",
       "Perfil complete · verify OK"},
      {"self-test failed",
       {{"profile", "complete"},
        {"verify_ok", true},
        {"firmware_self_test", {{"failed", true}, {"this_run", true}}}},
       "verify OK",
       "FALHOU",
       "Short FALHOU",
       "Perfil complete · verify OK"},
      {"no profile", {{"verify_ok", true}}, "verify OK", "CONCLUÍDO", std::nullopt, std::nullopt},
      {"not a record", Json(42), "sem verify", "CONCLUÍDO", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const BenchmarkView v = benchmark_view(c.result);
    EXPECT_EQ(v.verify, c.verify) << c.name;
    EXPECT_EQ(v.card, c.card) << c.name;
    // Compares optionals, so an unset fwtest differs from an empty text; the same holds for meta.
    EXPECT_EQ(v.fwtest, c.fwtest) << c.name;
    EXPECT_EQ(v.meta, c.meta) << c.name;
  }
  // Covers rounding and units: 812.46 to one decimal is 812.5, 15321.6 to none is 15322, and
  // 268435456 / 1048576 = 256. The text in place of a number and the absent field both give "N/D".
  const BenchmarkView figures = benchmark_view(Json{{"sequential_write_mb_s", 812.46},
                                                    {"sequential_read_mb_s", "rápido"},
                                                    {"random_write_iops", 15321.6},
                                                    {"bytes_tested", 268435456}});
  EXPECT_EQ(figures.figures,
            (std::vector<DetailRow>{{"seq_write", "Gravação sequencial", "812.5 MB/s"},
                                    {"seq_read", "Leitura sequencial", "N/D"},
                                    {"rand_write", "Gravação aleatória 4K", "15322 IOPS"},
                                    {"rand_read", "Leitura aleatória 4K", "N/D"},
                                    {"tested", "Dados de teste", "256 MB"}}));
}

}  // namespace
}  // namespace orvo::testpanels
