/*
 * Checks how BitLocker volume records are built, without asking the real machine: a fake runner
 * plays powershell.exe and manage-bde.exe, and the records that come back are compared as JSON
 * text or field by field. The query takes the PowerShell rows first and turns to manage-bde,
 * letter by letter, when those rows are refused or absent. Other tests feed literal text straight
 * to the parsers, the lookup by mount and the summary wording. Recorded outputs are read from
 * ORVO_TESTDATA, so a change to a fixture also needs its expected values changed here.
 */
#include "diskevents/bitlocker_status.h"

#include <gtest/gtest.h>

#include <map>

#include "common/regex.h"
#include "diskevents/records/round_trip_test_util.h"
#include "platform/files.h"
#include "platform/powershell.h"
#include "testing/fake_process.h"

namespace orvo::diskevents {
namespace {
using testing::exited;
using testing::not_started;

using common::Json;
using platform::RunResult;

// A file that cannot be read is reported through EXPECT, because ASSERT cannot be used in a
// function that returns a value; the caller then goes on with an empty text.
std::string fixture(const std::string& rel) {
  auto body = platform::read_file(std::string(ORVO_TESTDATA "/bitlocker/") + rel);
  EXPECT_TRUE(body) << rel;
  return body.value_or("");
}

// Answers PowerShell with one output and manage-bde per letter; anything unlisted cannot start.
struct FakeWindows {
  std::optional<RunResult> powershell;
  // Keyed by the third argument of the command line, which the query writes as letter and colon.
  // An entry under "C:\\" would not be found and manage-bde would seem unable to start.
  std::map<std::string, RunResult> manage_bde;
  // Command lines in the order they were asked for, stored before an answer is chosen, so a
  // command that could not start is in the list too.
  std::vector<std::vector<std::string>> calls;

  // The returned function holds a pointer to this object, so the object must outlive it and must
  // not be moved while the function is in use.
  platform::Runner runner() {
    return [this](const std::vector<std::string>& argv, const platform::RunOptions&) {
      calls.push_back(argv);
      if (argv.at(0) == "powershell.exe" && powershell) return *powershell;
      if (argv.at(0) == "manage-bde.exe") {
        if (auto it = manage_bde.find(argv.at(2)); it != manage_bde.end()) return it->second;
      }
      return not_started();
    };
  }
  // With letters empty the query works on the present ones. Passing present explicitly keeps the
  // results independent of the drives of the computer that runs the tests.
  std::vector<BitLockerVolume> list(std::optional<std::vector<std::string>> letters,
                                    bool elevated = false,
                                    std::vector<std::string> present = {"C:", "D:"}) {
    return detail::query_bitlocker_volumes(letters, {runner(), elevated, std::move(present)});
  }
};

// Puts the records into one array, so that a single text comparison also checks their number and
// order.
Json dicts(const std::vector<BitLockerVolume>& vols) {
  Json out = Json::array();
  for (const auto& v : vols) out.push_back(to_json(v));
  return out;
}

TEST(BitLockerRecord, DictKeepsTheFieldOrderAndAbsentValuesAsNull) {
  // Only two fields are set here; the others show what a new record starts with, notably source
  // "unknown" and query_ok true.
  BitLockerVolume v;
  v.mount_point = "C:";
  v.key_protectors = std::vector<std::string>{"Tpm"};
  EXPECT_EQ(common::dump(to_json(v)),
            R"({"mount_point": "C:", "disk_number": null, "volume_status": null, )"
            R"("protection_status": null, "lock_status": null, "encryption_percent": null, )"
            R"("encryption_method": null, "volume_type": null, "key_protectors": ["Tpm"], )"
            R"("protected": null, "source": "unknown", "query_ok": true, "detail": null})");
}

TEST(BitLockerPowerShell, RecordedAnswersGiveTheirRecords) {
  struct Case {
    const char* file;
    const char* want;
  };
  // The expected protected value is no copy of protection_status: the locked D: says "Unknown" and
  // the volume at 37.5 percent says "Off", yet both records have protected true.
  const Case cases[] = {
      {"ps_protected_and_locked.txt",
       R"([{"mount_point": "C:", "disk_number": 0, "volume_status": "FullyEncrypted", )"
       R"("protection_status": "On", "lock_status": "Unlocked", "encryption_percent": 100.0, )"
       R"("encryption_method": "XtsAes128", "volume_type": "OperatingSystem", )"
       R"("key_protectors": ["Tpm", "RecoveryPassword"], "protected": true, )"
       R"("source": "Get-BitLockerVolume", "query_ok": true, "detail": null}, )"
       R"({"mount_point": "D:", "disk_number": 1, "volume_status": "FullyEncrypted", )"
       R"("protection_status": "Unknown", "lock_status": "Locked", "encryption_percent": null, )"
       R"("encryption_method": "XtsAes256", "volume_type": "Data", )"
       R"("key_protectors": ["Password", "RecoveryPassword"], "protected": true, )"
       R"("source": "Get-BitLockerVolume", "query_ok": true, "detail": null}])"},
      // Byte-order mark, blank lines, a root with a backslash and the disk number as text.
      {"ps_unprotected.txt",
       R"([{"mount_point": "C:\\", "disk_number": 0, "volume_status": "FullyDecrypted", )"
       R"("protection_status": "Off", "lock_status": "Unlocked", "encryption_percent": 0.0, )"
       R"("encryption_method": "None", "volume_type": "OperatingSystem", "key_protectors": [], )"
       R"("protected": false, "source": "Get-BitLockerVolume", "query_ok": true, "detail": null}])"},
      // A warning with a bracket comes first: the object after it is read instead.
      {"ps_cim_in_progress.txt",
       R"([{"mount_point": "C:", "disk_number": 0, "volume_status": "EncryptionInProgress", )"
       R"("protection_status": "Off", "lock_status": null, "encryption_percent": 37.5, )"
       R"("encryption_method": "XtsAes128", "volume_type": "0", "key_protectors": [], )"
       R"("protected": true, "source": "Win32_EncryptableVolume", "query_ok": true, )"
       R"("detail": null}])"},
  };
  for (const auto& c : cases) {
    FakeWindows win;
    win.powershell = exited(fixture(c.file));
    const auto volumes = win.list(std::nullopt);
    EXPECT_EQ(common::dump(dicts(volumes)), c.want) << c.file;
    for (const auto& v : volumes) records_test::expect_round_trip(v, bitlocker_volume_from_json);
    // Usable rows end the query. The second and third answers hold no row for D:, which is among
    // the present letters, and manage-bde still must not be run for it.
    for (const auto& call : win.calls) EXPECT_NE(call.at(0), "manage-bde.exe") << c.file;
  }
}

TEST(BitLockerPowerShell, QueryRunsHiddenWithItsOwnArguments) {
  std::vector<std::string> seen;
  std::chrono::milliseconds timeout{0};
  const platform::Runner runner = [&](const std::vector<std::string>& argv,
                                      const platform::RunOptions& o) {
    // The refusal below makes the query go on to manage-bde through this same runner; without the
    // test of the program name that later call would overwrite the captured arguments and timeout.
    if (argv.at(0) == "powershell.exe") {
      seen = argv;
      timeout = o.timeout;
    }
    return not_started();
  };
  detail::query_bitlocker_volumes(std::nullopt, {runner, false, {"C:"}});
  // Must stop the test on a mismatch, since the lines below take seven elements and index the
  // eighth.
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 7),
            (std::vector<std::string>{"powershell.exe", "-NoLogo", "-NoProfile", "-NonInteractive",
                                      "-ExecutionPolicy", "Bypass", "-Command"}));
  EXPECT_EQ(seen[7], detail::PS_SCRIPT);
  EXPECT_EQ(timeout, std::chrono::seconds(28));
  // The query asks for protector types only, never for the protectors' secrets.
  EXPECT_NE(detail::PS_SCRIPT.find("KeyProtectorType"), std::string_view::npos);
  EXPECT_EQ(detail::PS_SCRIPT.find("RecoveryPassword"), std::string_view::npos);
  // The script travels as a single command-line argument, where a double quote could end the
  // argument early on Windows. String literals in the script therefore have to use single quotes.
  EXPECT_EQ(detail::PS_SCRIPT.find('"'), std::string_view::npos);
}

TEST(BitLockerPowerShell, OutputReading) {
  struct Case {
    std::string raw;
    std::optional<std::string> want;
  };
  // Text around the JSON is dropped, and an opening bracket that leads to no valid value is passed
  // over. In "{broken [3, 4]" the brace fails and the list after it is returned; in "{\"a\": 1}
  // trailing text [x]" the first valid value wins and the rest is ignored.
  const Case cases[] = {
      {"", std::nullopt},
      {"\xEF\xBB\xBF \t\r\n", std::nullopt},
      {"garbage without json", std::nullopt},
      {"\xEF\xBB\xBF\r\n[1, 2]", "[1, 2]"},
      {"{\"a\": 1} trailing text [x]", "{\"a\": 1}"},
      {"note [not json] then {\"a\": [1]}", "{\"a\": [1]}"},
      {"{broken [3, 4]", "[3, 4]"},
      {"[broken {also broken", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = detail::read_ps_output(c.raw);
    EXPECT_EQ(got ? std::optional<std::string>(common::dump(*got)) : std::nullopt, c.want) << c.raw;
  }
}

TEST(BitLockerPowerShell, RowFieldsAreReadTolerantly) {
  struct Case {
    const char* row;
    const char* want;
  };
  // A missing QueryOk counts as true, but 0 or null as false. A disk number may come as text, so "
  // 2 " gives 2 and "x" gives null, whereas a percentage given as the text "50" is null. A
  // protector list keeps its non-empty strings, so ["Tpm", "", 5, {...}] becomes ["Tpm"], and a
  // bare string in place of the list gives null. Empty texts count as absent, which is why Source
  // "" ends as "powershell".
  const Case cases[] = {
      {R"({"MountPoint": " e ", "Protected": "Yes", "DiskNumber": " 2 "})",
       R"({"mount_point": "e:", "disk_number": 2, "volume_status": null, "protection_status": null, )"
       R"("lock_status": null, "encryption_percent": null, "encryption_method": null, )"
       R"("volume_type": null, "key_protectors": null, "protected": true, "source": "powershell", )"
       R"("query_ok": true, "detail": null})"},
      {R"({"MountPoint": "F:", "Protected": "no", "DiskNumber": "x", "VolumeStatus": "", )"
       R"("EncryptionPercentage": "50", "KeyProtectors": "Tpm", "QueryOk": 0, "Source": ""})",
       R"({"mount_point": "F:", "disk_number": null, "volume_status": null, )"
       R"("protection_status": null, "lock_status": null, "encryption_percent": null, )"
       R"("encryption_method": null, "volume_type": null, "key_protectors": null, )"
       R"("protected": false, "source": "powershell", "query_ok": false, "detail": null})"},
      {R"({"Protected": 1, "KeyProtectors": ["Tpm", "", 5, {"KeyProtectorType": "Password"}], )"
       R"("QueryOk": null, "Detail": "x"})",
       R"({"mount_point": "?", "disk_number": null, "volume_status": null, )"
       R"("protection_status": null, "lock_status": null, "encryption_percent": null, )"
       R"("encryption_method": null, "volume_type": null, "key_protectors": ["Tpm"], )"
       R"("protected": true, "source": "powershell", "query_ok": false, "detail": "x"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::dump(to_json(detail::from_ps_row(Json::parse(c.row)))), c.want) << c.row;
  }
}

TEST(BitLockerPowerShell, RefusedQueryGivesOnePlaceholderPerWantedLetterUpToSix) {
  FakeWindows win;
  win.powershell = exited(fixture("ps_denied.txt"));
  const auto vols =
      win.list(std::vector<std::string>{"c:\\", "D:\\", "e", "F:", "G:", "H:", "I:", "/mnt/x"});
  // Seven drive letters and one path without a letter were asked for. The limit of six keeps C: to
  // H: and cuts I:, whichever of them are present. The size must hold before front and back are
  // used.
  ASSERT_EQ(vols.size(), 6u);
  EXPECT_EQ(vols.front().mount_point, "C:");
  EXPECT_EQ(vols.back().mount_point, "H:");
  for (const auto& v : vols) {
    EXPECT_FALSE(v.query_ok);
    // A refused query leaves the state undetermined; false would tell the user that the volume is
    // unprotected.
    EXPECT_FALSE(v.protected_.has_value());
    EXPECT_EQ(v.source, "WMI-denied");
    EXPECT_EQ(v.detail, "BitLocker API indisponivel sem administrador");
  }
  // The command-line fallback was tried and gave up at the first letter it could not run.
  ASSERT_EQ(win.calls.size(), 2u);
  EXPECT_EQ(win.calls[1], (std::vector<std::string>{"manage-bde.exe", "-status", "C:"}));
}

TEST(BitLockerFallback, NonAdminEverywhereGivesRequerAdministradorPerLetter) {
  FakeWindows win;
  win.powershell = exited(R"({"MountPoint": "", "QueryOk": false, "Source": "WMI-denied"})");
  for (const char* l : {"C:", "D:"}) {
    // Here manage-bde does start, but its answer is that it needs an administrator. Each letter
    // then gets a record with manage-bde as its source, unlike the case where the program cannot
    // be started and the placeholders keep the source of the PowerShell row.
    win.manage_bde[l] = exited(fixture("manage-bde/en_not_admin.txt"), -2147024891);
  }
  const auto vols = win.list(std::vector<std::string>{"C:\\", "D:\\"});
  ASSERT_EQ(vols.size(), 2u);
  for (const auto& v : vols) {
    EXPECT_FALSE(v.query_ok);
    EXPECT_FALSE(v.protected_.has_value());
    EXPECT_EQ(v.source, "manage-bde");
    EXPECT_EQ(v.detail, "Requer administrador");
  }
  EXPECT_EQ(vols[1].mount_point, "D:");
}

TEST(BitLockerFallback, ManageBdeRecordsReplaceRefusedRows) {
  FakeWindows win;
  win.powershell = exited(fixture("ps_denied.txt"));
  win.manage_bde["C:"] = exited(fixture("manage-bde/pt_protected.txt"));
  win.manage_bde["D:"] = exited(fixture("manage-bde/pt_unprotected.txt"));
  const auto vols = win.list(std::nullopt);  // every present letter
  ASSERT_EQ(vols.size(), 2u);
  EXPECT_EQ(vols[0].mount_point, "C:");
  // Comparing the optional itself with true also fails when it is empty, so no separate has_value
  // check is needed.
  EXPECT_EQ(vols[0].protected_, true);
  EXPECT_EQ(vols[0].encryption_percent, 100.0);
  EXPECT_EQ(vols[1].protected_, false);
  EXPECT_EQ(vols[1].source, "manage-bde");
}

TEST(BitLockerFallback, UnreadablePercentageOrFailedRunDiscardsTheWholeFallback) {
  // Everything can be read except the percentage, whose two decimal points make it no number.
  const std::string bad_percent =
      "BitLocker\n    Conversion Status: Fully Encrypted\n    Percentage Encrypted: 1.2.3%\n";
  // Both rounds give C: a good answer and spoil only D:. The good record of C: must disappear with
  // the rest, so that a result never mixes real manage-bde records with placeholders.
  for (const bool timeout : {false, true}) {
    FakeWindows win;
    win.manage_bde["C:"] = exited(fixture("manage-bde/en_protected.txt"));
    if (timeout) {
      RunResult r;
      r.status = RunResult::Status::timed_out;
      win.manage_bde["D:"] = r;
    } else {
      win.manage_bde["D:"] = exited(bad_percent);
    }
    for (const bool elevated : {false, true}) {
      // Five letters are present but four records come back: the list made without named letters
      // is cut at four, against the six of a request that names them.
      const auto vols = win.list(std::nullopt, elevated, {"C:", "D:", "E:", "F:", "G:"});
      ASSERT_EQ(vols.size(), 4u) << timeout;
      for (const auto& v : vols) {
        EXPECT_EQ(v.source, "unavailable");
        EXPECT_FALSE(v.query_ok);
        // An elevated process cannot be lacking administrator rights, so the text blames the
        // Windows edition instead.
        EXPECT_EQ(v.detail, elevated ? "BitLocker API/módulo indisponível nesta edição"
                                     : "Requer administrador");
      }
    }
  }
}

TEST(BitLockerFallback, RowWithoutDetailThatFailedGetsOneByElevation) {
  for (const bool elevated : {false, true}) {
    FakeWindows win;
    // No manage-bde answer is set, so the fallback brings nothing and the PowerShell row survives.
    // It carries neither Source nor Detail: the source becomes "powershell" and the detail is
    // chosen by elevation.
    win.powershell = exited(R"([{"MountPoint": "C:", "QueryOk": false}])");
    const auto vols = win.list(std::nullopt, elevated, {"C:"});
    ASSERT_EQ(vols.size(), 1u);
    EXPECT_EQ(vols[0].detail,
              elevated ? "Consulta BitLocker falhou mesmo como admin" : "Requer administrador");
    EXPECT_EQ(vols[0].source, "powershell");
  }
}

TEST(BitLockerManageBde, RecordedTexts) {
  // record tells whether the text yields a volume at all. When it is false the remaining fields
  // are not compared, so they are left empty in the table.
  struct Case {
    const char* file;
    bool record;
    std::optional<bool> protected_;
    std::optional<std::string> conversion, protection, lock, method;
    std::optional<double> percent;
  };
  // The locked volume gives "Unknown" for both statuses, so its protected value stays empty and
  // does not turn into false. Status texts keep the language of the tool: "Totalmente
  // Criptografado" is stored as it stands, not translated.
  const Case cases[] = {
      {"en_protected.txt", true, true, "Used Space Only Encrypted", "Protection On", "Unlocked",
       "XTS-AES 128", 100.0},
      {"en_unprotected.txt", true, false, "Fully Decrypted", "Protection Off", "Unlocked", "None",
       0.0},
      {"en_locked.txt", true, std::nullopt, "Unknown", "Unknown", "Locked", "XTS-AES 128",
       std::nullopt},
      {"pt_protected.txt", true, true, "Totalmente Criptografado", "Proteção Ativada",
       "Desbloqueado", "XTS-AES 128", 100.0},
      {"pt_unprotected.txt", true, false, "Totalmente Descriptografado", "Proteção Desativada",
       "Desbloqueado", "Nenhum", 0.0},
      {"en_not_admin.txt", false, {}, {}, {}, {}, {}, {}},
      // An unknown volume still names BitLocker: its state is undetermined, not off.
      {"en_no_volume.txt", true, {}, {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    // The letter is passed without its colon and each record is expected to have "X:", so the
    // mount point comes from this argument and the colon is added by the parser.
    const auto got = detail::parse_manage_bde(fixture(std::string("manage-bde/") + c.file), "X");
    // An absent percentage differs from an unreadable one: en_locked.txt yields no percentage and
    // must still leave this flag unset, as the flag would discard the whole fallback.
    EXPECT_FALSE(got.unreadable_percent) << c.file;
    ASSERT_EQ(got.volume.has_value(), c.record) << c.file;
    // Without a volume the dereference below would be undefined behaviour.
    if (!c.record) continue;
    const auto& v = *got.volume;
    EXPECT_EQ(v.mount_point, "X:") << c.file;
    EXPECT_EQ(v.protected_, c.protected_) << c.file;
    EXPECT_EQ(v.volume_status, c.conversion) << c.file;
    EXPECT_EQ(v.protection_status, c.protection) << c.file;
    EXPECT_EQ(v.lock_status, c.lock) << c.file;
    EXPECT_EQ(v.encryption_method, c.method) << c.file;
    EXPECT_EQ(v.encryption_percent, c.percent) << c.file;
    EXPECT_EQ(v.source, "manage-bde");
    EXPECT_TRUE(v.query_ok);
  }
}

TEST(BitLockerManageBde, ProtectionDecidesBeforeConversion) {
  struct Case {
    std::string protection, conversion;
    std::optional<bool> want;
  };
  // Several negative words contain the positive one: "deaktiviert" holds "aktiviert" and
  // "Descriptografado" holds "criptografado". Matching the positive word first would give true
  // where false is expected. The conversion text counts only when the protection text is missing
  // or not understood, as with "Schutz unbekannt".
  const Case cases[] = {
      {"Protection Off", "Fully Encrypted", false},
      {"Protection On", "Fully Decrypted", true},
      {"PROTEÇÃO DESLIGADA", "", false},
      {"Protegido", "", true},
      {"Der Schutz ist deaktiviert.", "Vollständig verschlüsselt", false},
      {"Der Schutz ist aktiviert.", "Vollständig entschlüsselt", true},
      {"Schutz unbekannt", "Totalmente Descriptografado", false},
      {"Schutz unbekannt", "Totalmente Criptografado", true},
      {"", "Descriptografado", false},
      {"", "Vollständig entschlüsselt", false},
      {"", "Unbekannt", std::nullopt},
  };
  for (const auto& c : cases) {
    // Naming BitLocker makes every case yield a record, so the nullopt of the last case means an
    // undetermined state and not a missing volume.
    std::string text = "BitLocker\n";
    if (!c.protection.empty()) text += "    Protection Status:  " + c.protection + "\n";
    // No blank follows the colon here, while the protection line has two, so the parser may not
    // depend on the spacing.
    if (!c.conversion.empty()) text += "    Conversion Status:" + c.conversion + "\n";
    const auto got = detail::parse_manage_bde(text, "C:");
    ASSERT_TRUE(got.volume) << c.protection << "|" << c.conversion;
    EXPECT_EQ(got.volume->protected_, c.want) << c.protection << "|" << c.conversion;
  }
  // Without either status and without the word BitLocker there is nothing to report.
  EXPECT_FALSE(detail::parse_manage_bde("Volume C:\nLock Status: Unlocked\n", "C:").volume);
  EXPECT_TRUE(detail::parse_manage_bde("Percentage Encrypted: 5,5%", "C:").volume == std::nullopt);
  // The word in lower case is enough for a record, and a decimal comma with a blank before the
  // sign, "12,5 %", is read as 12.5.
  const auto pct = detail::parse_manage_bde("bitlocker\nPercentage Encrypted: 12,5 %\n", "C:");
  EXPECT_EQ(pct.volume->encryption_percent, 12.5);
}

TEST(BitLockerMerge, LaterRecordForTheSameMountTakesTheEarlierPlace) {
  FakeWindows win;
  // Four rows give two records. "C:" and "c:\\" are the same mount, so the third row takes index 0
  // and brings its own spelling, while D: stays at index 1. The row with an empty mount point is
  // dropped although its QueryOk is true.
  win.powershell = exited(
      R"([{"MountPoint": "C:", "Source": "first"}, {"MountPoint": "D:", "Source": "d"},)"
      R"( {"MountPoint": "c:\\", "Source": "second"}, {"MountPoint": "", "QueryOk": true}])");
  const auto vols = win.list(std::nullopt);
  ASSERT_EQ(vols.size(), 2u);
  EXPECT_EQ(vols[0].mount_point, "c:\\");
  EXPECT_EQ(vols[0].source, "second");
  EXPECT_EQ(vols[1].mount_point, "D:");
}

TEST(BitLockerForMount, FindsTheRecordOfThePathsLetter) {
  std::vector<BitLockerVolume> vols(2);
  vols[0].mount_point = "C:\\";
  vols[1].mount_point = "D:";
  struct Case {
    const char* mount;
    std::optional<std::string> want;
  };
  // Only the drive letter is compared, without regard to case, and the record found keeps its own
  // spelling: "C:/Users/x" gives "C:\\". The network path has no drive letter, so it finds nothing
  // even though it ends in "d" and a record for D: exists.
  const Case cases[] = {
      {"d:\\dados", "D:"},
      {"c:", "C:\\"},
      {"C:/Users/x", "C:\\"},
      // A bare name is a relative path: on Windows it lies on the current folder's drive (Z:
      // under Wine), elsewhere its first letter is taken.
      {"d", platform::kIsWindows ? std::nullopt : std::optional<std::string>("D:")},
      {"\\\\servidor\\share\\d", std::nullopt},
      {"", std::nullopt},
      {"E:\\", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = bitlocker_for_mount(c.mount, vols);
    EXPECT_EQ(got ? std::optional<std::string>(got->mount_point) : std::nullopt, c.want) << c.mount;
  }
}

TEST(BitLockerSummary, Wording) {
  const auto vol = [](const char* mount, std::optional<bool> prot) {
    BitLockerVolume v;
    v.mount_point = mount;
    v.protected_ = prot;
    return v;
  };
  auto full = vol("C:\\", true);
  full.protection_status = "On";
  full.encryption_method = "XtsAes128";
  full.lock_status = "Unlocked";
  full.volume_status = "FullyEncrypted";
  full.encryption_percent = 100.0;
  auto running = vol("D:", true);
  running.volume_status = "EncryptionInProgress";
  running.encryption_percent = 42.5;
  // query_ok outweighs protected_: this volume says true, yet the summary must report its status
  // as unavailable.
  auto refused = vol("E:/", true);
  refused.query_ok = false;
  struct Case {
    BitLockerVolume v;
    const char* want;
  };
  // The finished volume leaves out its 100 percent, and the running one shows 42.5 as 42%. Mount
  // points are printed without their trailing slash or backslash.
  const Case cases[] = {
      {full, "BitLocker ATIVO em C: · proteção On · XtsAes128 · unlocked"},
      {running, "BitLocker ATIVO em D: · 42%"},
      {refused, "E:: status indisponível (abra como admin)"},
      {vol("F:", false), "BitLocker desligado em F:"},
      {vol("G:", std::nullopt), "BitLocker: estado indefinido em G:"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary_pt(c.v), c.want);
}

TEST(BitLockerSecrets, NoRecoveryPasswordReachesARecord) {
  // Eight groups of six digits, 48 in all. The second form has no dashes, so recognising the
  // password may not depend on them.
  const std::string pw = "123456-234567-345678-456789-567890-678901-789012-890123";
  const std::string bare = "123456234567345678456789567890678901789012890123";
  FakeWindows win;
  // Plants the password in a status, in the protector list, inside a protector object, in both
  // details and in the mount point of the second row, since free text from the tool may carry it
  // in any of these.
  win.powershell =
      exited(R"([{"MountPoint": "C:", "VolumeStatus": "FullyEncrypted )" + pw +
             R"(", "KeyProtectors": ["Tpm", "RecoveryPassword", ")" + pw + R"(", ")" + bare +
             R"(", {"KeyProtectorType": "RecoveryPassword", "RecoveryPassword": ")" + pw +
             R"("}], "Detail": "senha )" + bare +
             R"(", "QueryOk": true},)"
             R"( {"MountPoint": ")" +
             pw + R"(", "QueryOk": false, "Detail": ")" + pw + R"("}])");
  const auto from_ps = win.list(std::vector<std::string>{"E:"});

  // Puts the password where manage-bde prints it and also in a lock status, a field that is copied
  // into the record.
  const std::string bde =
      fixture("manage-bde/en_protected.txt") +
      "    Numerical Password:\n      ID: {A1B2C3D4}\n      Password:\n        " + pw +
      "\n    Lock Status: " + pw + "\n";
  const auto from_bde =
      detail::parse_manage_bde("    Protection Status:    Protection On " + pw + "\n" + bde, "C:");

  std::vector<BitLockerVolume> all = from_ps;
  ASSERT_TRUE(from_bde.volume);
  all.push_back(*from_bde.volume);
  ASSERT_EQ(all.size(), 3u);
  // One digit and 47 more, each with at most one dash or blank before it, so the 48 digits are
  // found however they are grouped.
  static const common::Regex kDigits48(R"([0-9](?:[-\s]?[0-9]){47})");
  for (const auto& v : all) {
    const std::string text = common::dump(to_json(v));
    EXPECT_FALSE(kDigits48.search(text)) << text;
  }
  // The type name "RecoveryPassword" is no secret and stays; the two digit strings and the object
  // are left out.
  EXPECT_EQ(all[0].key_protectors, (std::vector<std::string>{"Tpm", "RecoveryPassword"}));
  // A field that contains a password is dropped whole: "FullyEncrypted" is not rescued from the
  // text in front of it.
  EXPECT_FALSE(all[0].volume_status.has_value());
  EXPECT_EQ(all[1].mount_point, "E:");  // the refused row whose mount was a password
  // The row's own detail was the password, so it is discarded and the text for a caller without
  // elevation takes its place.
  EXPECT_EQ(all[1].detail, "Requer administrador");
  EXPECT_EQ(all[2].protected_, true);
}

}  // namespace
}  // namespace orvo::diskevents
