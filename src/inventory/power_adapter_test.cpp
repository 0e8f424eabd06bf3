/*
 * Checks the charger reader from its pure steps up to whole reads. The first tests feed recorded
 * JSON to the functions that fold battery flags, pick a wattage, interpret Dell details and parse
 * PowerShell replies. The later ones call read_adapter_status with a fake PowerShell runner for
 * Windows, or with recorded sysfs and DMI trees and a real shell script named cctk for Linux. A
 * whole read takes the base state first and goes on to the Dell details when the maker is Dell,
 * through a cache driven by a fake clock. PATH decides which cctk is found, so the fixtures
 * replace it.
 */
#include "inventory/power_adapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "testing/companion_places.h"
#include "testing/fake_process.h"
#include "testing/test_util.h"

namespace orvo::inventory {
namespace {

using testing::exited;
namespace fs = std::filesystem;
using common::Json;
using platform::RunOptions;
using platform::RunResult;
using Status = RunResult::Status;

const fs::path kTestdata = ORVO_TESTDATA;
const fs::path kSysfs = kTestdata / "battery/sysfs";
// Expected when a Dell charger is connected but the WMI rows name no identity. A wattage from cctk
// does not suppress it, and a disconnected charger does not raise it.
constexpr const char* kDellWarning =
    "O Windows/firmware não expôs a identidade do adaptador Dell; verifique a identificação e a "
    "potência no BIOS.";
// The general text shown for a failed query; the query's own error stays in raw_details and is not
// repeated to the user.
constexpr const char* kQueryWarning = "Não foi possível consultar o status do carregador.";
// Chosen over the general text when the error speaks of a timeout, in Portuguese or English and in
// either letter case.
constexpr const char* kSlowWarning =
    "Não foi possível consultar o status do carregador (consulta demorou demais).";

Json parse(const char* text) { return common::parse_json(text).value(); }

// Each flag is folded over the battery entries separately: one true makes it true, otherwise one
// known false makes it false, otherwise it stays absent. The identity here is just the connected
// flag put into words.
TEST(AdapterFlags, AnyKnownTrueWinsAndUnknownValuesAreNotCounted) {
  struct Case {
    const char* entries;
    std::optional<bool> connected;
    std::optional<bool> charging;
    const char* identity;
  };
  // Texts are trimmed and compared without case, so " OFF " is false and " On " is true. Numbers
  // count as false at zero and true otherwise, so 2 is connected and 0.0 is not charging.
  // "talvez", null, an array and entries that are not objects leave the flag unknown instead of
  // turning it false.
  const Case cases[] = {
      {R"([{"PowerOnline": false, "Charging": false}, {"PowerOnline": true, "Charging": true}])",
       true, true, "Conectado"},
      {R"([{"PowerOnline": "no", "Charging": 0}, {"PowerOnline": 0, "Charging": " OFF "}])", false,
       false, "Desconectado"},
      {R"([{"PowerOnline": " On ", "Charging": "Yes"}])", true, true, "Conectado"},
      {R"([{"PowerOnline": 2, "Charging": 0.0}])", true, false, "Conectado"},
      {R"([{"PowerOnline": "talvez", "Charging": null}, {"PowerOnline": [1]}, 7, "x"])",
       std::nullopt, std::nullopt, "N/D"},
      {R"([])", std::nullopt, std::nullopt, "N/D"},
  };
  for (const auto& c : cases) {
    // With no Dell details passed, the source must keep its default even though a manufacturer is
    // known.
    const auto s = adapter_status_from(
        {{"manufacturer", "Acme"}, {"battery_status", parse(c.entries)}, {"error", nullptr}},
        std::nullopt);
    SCOPED_TRACE(c.entries);
    EXPECT_EQ(s.connected, c.connected);
    EXPECT_EQ(s.charging, c.charging);
    EXPECT_EQ(s.identity, c.identity);
    EXPECT_EQ(s.source, "ACPI / WMI");
    EXPECT_EQ(s.warning, std::nullopt);
  }
}

TEST(AdapterBase, QueryErrorsBecomeWarningsOnlyWhileTheStateIsUnknown) {
  struct Case {
    const char* base;
    std::optional<std::string> warning;
  };
  // The fifth case has an error beside a usable PowerOnline, and the known state silences the
  // warning. An empty error, an error that is not text and a base that is not an object count as
  // no error at all.
  const Case cases[] = {
      {R"({"manufacturer": "Acme", "battery_status": [], "error": "Not supported"})",
       kQueryWarning},
      {R"({"battery_status": [], "error": "consulta demorou demais"})", kSlowWarning},
      {R"({"battery_status": [], "error": "Operation TIMED OUT"})", kSlowWarning},
      {R"({"battery_status": [], "error": "WMI timeout"})", kSlowWarning},
      {R"({"battery_status": [{"PowerOnline": true}], "error": "Not supported"})", std::nullopt},
      {R"({"battery_status": [], "error": ""})", std::nullopt},
      {R"({"battery_status": "none", "error": 5})", std::nullopt},
      {R"([1, 2])", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = adapter_status_from(parse(c.base), std::nullopt);
    SCOPED_TRACE(c.base);
    EXPECT_EQ(s.warning, c.warning);
    // The base is kept exactly as received, even when it is an array, and no `dell` key appears
    // when no Dell details were given.
    EXPECT_EQ(s.raw_details, Json({{"base", parse(c.base)}}));
  }
  // A machine without a battery entry must read as unknown, not as unplugged: "Desconectado" would
  // claim a state that nobody measured.
  const auto desktop =
      adapter_status_from(parse(R"({"battery_status": [], "error": "Not supported"})"), {});
  EXPECT_EQ(desktop.connected, std::nullopt);
  EXPECT_EQ(desktop.identity, "N/D");
}

// The trimming has to cover the trailing carriage return and newline too, and a name that is blank
// after it counts as absent, as does a number.
TEST(AdapterBase, ManufacturerIsStrippedAndBlankIsAbsent) {
  EXPECT_EQ(adapter_status_from(parse(R"({"manufacturer": "  Dell Inc. \r\n"})"), {}).manufacturer,
            "Dell Inc.");
  EXPECT_EQ(adapter_status_from(parse(R"({"manufacturer": "  "})"), {}).manufacturer, std::nullopt);
  EXPECT_EQ(adapter_status_from(parse(R"({"manufacturer": 7})"), {}).manufacturer, std::nullopt);
}

TEST(DellWatts, FromTheValueTextOrAWattageLikeName) {
  // A number followed by W, Watt or Watts counts under any name, so "19.5 V 4.62 A 90 W" gives 90,
  // while "65 Wh" is an energy and gives nothing. A bare number needs a wattage-like name and the
  // range 1 to 2000: 2000 passes under AdapterRating, but 5000 and 0.5 fail, and so does "2000"
  // under ACPower. A decimal comma works like a point, so "130,5" is 130.5. Booleans and arrays
  // are not wattages.
  const std::tuple<const char*, Json, std::optional<double>> cases[] = {
      {"AdapterRating", 90, 90.0},
      {"AdapterType", "65W adapter", 65.0},
      {"AdapterRating", 5000, std::nullopt},
      {"AdapterRating", 0.5, std::nullopt},
      {"AdapterRating", "2000", 2000.0},
      {"PowerSupplyCapacity", "130,5", 130.5},
      {"Description", "Adaptador 19.5 V 4.62 A 90 W", 90.0},
      {"Description", "1,5 watts", 1.5},
      {"Description", "X130Watt", 130.0},
      {"Description", "versão 1.2.65W", std::nullopt},  // no number glued to a point
      {"Description", "65 Wh", std::nullopt},
      {"AdapterWatts", "sessenta", std::nullopt},
      {"ACPower", "2000", std::nullopt},
      {"Watts", true, std::nullopt},
      {"Watts", Json::array({90}), std::nullopt},
  };
  for (const auto& [name, value, want] : cases) {
    EXPECT_EQ(property_watts(name, value), want) << name << " = " << value.dump();
  }
}

TEST(DellDetails, IdentityWattageAndSource) {
  struct Case {
    const char* details;
    std::optional<std::string> identity;
    std::optional<double> watts;
    std::string source;
  };
  // Properties are taken in order: AdapterRating 90 comes before "65W adapter" and supplies both
  // identity and wattage. Bare states such as ACPresent true or AC_Status 1, and blank names,
  // identify nothing and are passed over. In the third case the identity stays with the first row
  // while the source names the second. The cctk output is a fallback for the wattage: 130 is used
  // when the rows give none, but a row's 65 beats it. Text on stderr, like "90W?", is not read.
  const Case cases[] = {
      {R"({"rows": [{"namespace": "root/dcim/sysman", "class": "DCIM_Adapter",
           "properties": {"AdapterRating": 90, "AdapterType": "65W adapter"}}]})",
       "AdapterRating: 90", 90.0, "root/dcim/sysman:DCIM_Adapter"},
      {R"({"rows": [{"namespace": "root/cimv2", "class": "Dell_Power",
           "properties": {"ACPresent": true, "AdapterName": "  ", "AC_Status": 1,
                          "Power_Supply_Type": "Dell 90W AC Adapter", "Other": null}}]})",
       "Power_Supply_Type: Dell 90W AC Adapter", 90.0, "root/cimv2:Dell_Power"},
      {R"({"rows": [{"properties": {"AdapterState": "Connected"}},
                    {"namespace": "root/dcim/sysman", "class": "DCIM_B",
                     "properties": {"ac": "true", "PowerSupplyModel": "LA130PM190"}}]})",
       "AdapterState: Connected", std::nullopt, "root/dcim/sysman:DCIM_B"},
      {R"({"rows": [{"class": "DCIM_C", "properties": {"Watt": "sixty"}}]})", "Watt: sixty",
       std::nullopt, "Dell WMI:DCIM_C"},
      {R"({"rows": [], "cctk": {"executable": "cctk",
           "--adapterwarnings": {"returncode": 0, "stdout": "AdapterWarnings=Enabled", "stderr": ""},
           "--acpower": {"returncode": 0, "stdout": "ACPower=130W", "stderr": ""}}})",
       std::nullopt, 130.0, "Dell Command Configure (cctk)"},
      {R"({"rows": [{"namespace": "n", "class": "c", "properties": {"Wattage": 65}}],
           "cctk": {"--acpower": {"stdout": "130W"}}})",
       "Wattage: 65", 65.0, "n:c"},
      {R"({"rows": [], "cctk": {"--adapterwarnings": {"error": "tempo esgotado"},
                               "--acpower": {"returncode": 1, "stdout": "", "stderr": "90W?"}}})",
       std::nullopt, std::nullopt, "root\\wmi:BatteryStatus"},
      {R"({"rows": "x", "cctk": null})", std::nullopt, std::nullopt, "root\\wmi:BatteryStatus"},
      {R"({"rows": [3, {"properties": [1]}, {"properties": {"Adapter": {"a": 1}}}]})",
       R"(Adapter: {"a": 1})", std::nullopt, "Dell WMI:unknown"},
      {R"([])", std::nullopt, std::nullopt, "root\\wmi:BatteryStatus"},
  };
  for (const auto& c : cases) {
    const auto facts = interpret_dell_details(parse(c.details));
    SCOPED_TRACE(c.details);
    EXPECT_EQ(facts.identity, c.identity);
    EXPECT_EQ(facts.rated_watts, c.watts);
    EXPECT_EQ(facts.source, c.source);
  }
}

// A reply ends as a value, an error or neither. Blank output with exit code 0 is the neither case,
// which callers must be able to tell from a failure.
TEST(PowerShellJson, FailuresAndTheLastLineThatParses) {
  RunResult timed_out;
  timed_out.status = Status::timed_out;
  RunResult not_started;
  not_started.error = "programa não encontrado: powershell.exe";
  // A nonzero exit code outweighs output that parses, so "{}" with code 1 still yields the trimmed
  // stderr, or the code itself when stderr is empty. Otherwise the last line that parses wins:
  // with "AVISO", {"a": 1}, {"a": 2} and "fim", the value is {"a": 2}. A byte that is not valid
  // UTF-8 becomes U+FFFD instead of spoiling the whole reply.
  const std::tuple<RunResult, std::optional<Json>, std::optional<std::string>> cases[] = {
      {timed_out, std::nullopt, "consulta demorou demais"},
      {not_started, std::nullopt, "programa não encontrado: powershell.exe"},
      {exited("{}", 1, "  Acesso negado \r\n"), std::nullopt, "Acesso negado"},
      {exited("", 3), std::nullopt, "PowerShell exit code 3"},
      {exited(" \r\n"), std::nullopt, std::nullopt},
      {exited(R"({"a": [1, 2]})"), Json({{"a", {1, 2}}}), std::nullopt},
      {exited("AVISO\r\n{\"a\": 1}\r\n{\"a\": 2}\r\nfim"), Json({{"a", 2}}), std::nullopt},
      {exited("AVISO: nada\r\n"), std::nullopt, "PowerShell returned invalid JSON"},
      {exited("{\"m\": \"Dell\xff Inc.\"}"), Json({{"m", "Dell\xef\xbf\xbd Inc."}}), std::nullopt},
  };
  for (const auto& [result, value, error] : cases) {
    std::vector<std::string> argv;
    const platform::Runner runner = [&](const std::vector<std::string>& a, const RunOptions& o) {
      argv = a;
      EXPECT_EQ(o.timeout, std::chrono::seconds(5));
      return result;
    };
    const auto reply = powershell_json(runner, "Get-Thing", std::chrono::seconds(5));
    EXPECT_EQ(reply.value, value);
    EXPECT_EQ(reply.error, error);
    // The script must be the last argument; FakeWmi below recognises the queries by looking there.
    EXPECT_EQ(argv, (std::vector<std::string>{"powershell.exe", "-NoLogo", "-NoProfile",
                                              "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                              "-Command", "Get-Thing"}));
  }
}

// The Windows queries answered from recorded replies; the clock moves while the discovery runs.
struct FakeWmi {
  RunResult base = exited(R"({"manufacturer": "Dell Inc.", "battery_status": [
      {"PowerOnline": true, "Charging": false, "ChargeRate": 0, "DischargeRate": 0,
       "InstanceName": "ACPI\\PNP0C0A\\1_0"}], "error": null})");
  RunResult discovery =
      exited(R"({"rows": [], "errors": ["root/dcim/sysman: Invalid namespace"]})");
  common::FakeClock clock;
  // Long enough to tell a stamp taken at the start of the discovery from one taken at its end.
  double discovery_seconds = 15;
  int discoveries = 0;
  std::vector<std::chrono::milliseconds> timeouts;

  // The runner captures this object, so it has to outlive the sources made from it. The counters
  // live here and not in the sources, so they add up over several calls.
  AdapterSources sources() {
    AdapterSources s;
    s.windows = true;
    s.runner = [this](const std::vector<std::string>& argv, const RunOptions& o) {
      timeouts.push_back(o.timeout);
      // The query is recognised by its script text: the base script asks Win32_ComputerSystem, and
      // whatever else arrives must be the discovery.
      if (argv.back().find("Win32_ComputerSystem") != std::string::npos) return base;
      EXPECT_NE(argv.back().find("root/dcim/sysman"), std::string::npos);
      ++discoveries;
      // Time passes before the reply is returned, so a cache that stamps after its fetch sees the
      // later time.
      clock.advance(discovery_seconds);
      return discovery;
    };
    return s;
  }
};

class DellOnWindows : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  // Initialised from tmp_, which must therefore stay declared above it. A cctk installed on the
  // test machine would otherwise fill details that these tests expect to be null.
  testing::ScopedEnv path_{"PATH", (tmp_ / "bin").string()};  // no cctk anywhere
};

TEST_F(DellOnWindows, ConnectedWithoutAnIdentityWarnsToCheckTheBios) {
  FakeWmi wmi;
  DellDetailsCache cache(wmi.clock.fn());
  const auto s = read_adapter_status(wmi.sources(), cache);
  EXPECT_EQ(s.connected, true);
  EXPECT_EQ(s.charging, false);
  EXPECT_EQ(s.manufacturer, "Dell Inc.");
  EXPECT_EQ(s.identity, "Conectado");
  EXPECT_EQ(s.rated_watts, std::nullopt);
  EXPECT_EQ(s.source, "root\\wmi:BatteryStatus");
  EXPECT_EQ(s.warning, kDellWarning);
  // Base query first with 5 s, then the slower discovery with 20 s.
  EXPECT_EQ(wmi.timeouts, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(5),
                                                                  std::chrono::seconds(20)}));
  // The reader adds the `cctk` key to the discovery's own answer, as null when no executable was
  // found.
  EXPECT_EQ(s.raw_details["dell"], parse(R"({"rows": [], "errors":
      ["root/dcim/sysman: Invalid namespace"], "cctk": null})"));
  EXPECT_EQ(s.raw_details["base"]["battery_status"][0]["InstanceName"], "ACPI\\PNP0C0A\\1_0");
}

TEST_F(DellOnWindows, TwoCallsWithinThirtySecondsOfTheDiscoveryEndingRunItOnce) {
  FakeWmi wmi;
  wmi.discovery = exited(R"({"rows": [{"namespace": "root/dcim/sysman", "class": "DCIM_Adapter",
      "properties": {"AdapterRating": 90}}], "errors": []})");
  DellDetailsCache cache(wmi.clock.fn());
  const auto first = read_adapter_status(wmi.sources(), cache);  // ends 15 s after it began
  EXPECT_EQ(first.identity, "AdapterRating: 90");
  EXPECT_EQ(first.rated_watts, 90.0);
  EXPECT_EQ(first.warning, std::nullopt);
  // A stamp taken at the start would make the entry 40 s old and fetch again; taken at the end it
  // is 25 s old and still valid.
  wmi.clock.advance(25);  // 40 s after the first call began, 25 s after its discovery ended
  const auto second = read_adapter_status(wmi.sources(), cache);
  EXPECT_EQ(wmi.discoveries, 1);
  EXPECT_EQ(second, first);
  // The entry is now exactly 30 s old, which is no longer younger than the limit, so the discovery
  // runs a second time.
  wmi.clock.advance(5);
  read_adapter_status(wmi.sources(), cache);
  EXPECT_EQ(wmi.discoveries, 2);
}

TEST(DellCache, ASecondCallerWaitsForTheRunningDiscovery) {
  common::FakeClock clock;
  DellDetailsCache cache(clock.fn());
  std::promise<void> entered, release;
  std::atomic<int> fetches{0};
  // Signals that the fetch is running, then blocks until released, which keeps the cache's lock
  // held. It can run just once, as a promise accepts a single set_value.
  auto slow_fetch = [&] {
    ++fetches;
    entered.set_value();
    release.get_future().wait();
    return Json({{"rows", Json::array()}});
  };
  std::thread first([&] { cache.get(slow_fetch); });
  // The second thread must not start before the first is inside its fetch, or it could take the
  // lock first.
  entered.get_future().wait();
  Json seen;
  std::thread second([&] {
    seen = cache.get([&] {
      ++fetches;
      return Json("second");
    });
  });
  // Gives the second caller time to reach the lock; without a lock it would run its own fetch
  // here. Arriving late does no harm, since the clock stands still and it finds the stored answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release.set_value();
  first.join();
  second.join();
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(seen, Json({{"rows", Json::array()}}));
}

// A failed query turns into error text inside raw_details, so the rest of the status is still
// filled in.
TEST_F(DellOnWindows, FailedQueriesBecomeData) {
  FakeWmi wmi;
  wmi.discovery.status = Status::timed_out;
  DellDetailsCache cache(wmi.clock.fn());
  auto s = read_adapter_status(wmi.sources(), cache);
  EXPECT_EQ(s.raw_details["dell"]["rows"], Json::array());
  EXPECT_EQ(s.raw_details["dell"]["errors"], Json::array({"consulta demorou demais"}));
  EXPECT_EQ(s.identity, "Conectado");

  // Without a base answer the maker is unknown, so the Dell step is skipped and the source stays
  // at its default.
  FakeWmi slow;
  slow.base.status = Status::timed_out;
  s = read_adapter_status(slow.sources(), cache);
  EXPECT_EQ(s.raw_details["base"],
            parse(R"({"battery_status": [], "error": "consulta demorou demais"})"));
  EXPECT_EQ(s.connected, std::nullopt);
  EXPECT_EQ(s.identity, "N/D");
  EXPECT_EQ(s.source, "ACPI / WMI");
  EXPECT_EQ(s.warning, kSlowWarning);

  FakeWmi broken;
  broken.base = exited("", 1, "Get-CimInstance : Classe inválida");
  s = read_adapter_status(broken.sources(), cache);
  // PowerShell's own message is replaced by a fixed text, unlike a timeout, which keeps its
  // wording so that the slower warning can be chosen.
  EXPECT_EQ(s.raw_details["base"]["error"], "consulta falhou");
  EXPECT_EQ(s.warning, kQueryWarning);
}

class AdapterOnLinux : public ::testing::Test {
 protected:
  // Picks a recorded power supply tree and a DMI folder for the maker. The runner and the
  // companion policy keep their defaults, so a cctk script is really started as a process.
  AdapterSources sources(const std::string& tree, const std::string& dmi) {
    AdapterSources s;
    s.windows = false;
    s.power_supply_root = kSysfs / tree;
    s.dmi_root = kTestdata / "power_adapter" / dmi;
    return s;
  }
  void install_cctk(const std::string& body) { testing::write_script(tmp_ / "bin/cctk", body); }
  testing::TempDir tmp_;
  // The temporary folder comes first, so the test's cctk is found before an installed one; the
  // system folders remain because the scripts call sleep.
  testing::ScopedEnv path_{"PATH", (tmp_ / "bin").string() + ":/usr/bin:/bin"};
  common::FakeClock clock_;
  // Takes its time from clock_, which must stay declared above it.
  DellDetailsCache cache_{clock_.fn()};
};

TEST_F(AdapterOnLinux, DellLaptopAsksTheRealCctkForTheWattage) {
  // Answers differ by option, with a leading space and a line on stderr, to show that both streams
  // are trimmed and kept apart.
  install_cctk(
      "case \"$1\" in\n"
      "  --adapterwarnings) echo 'AdapterWarnings=Enabled' ;;\n"
      "  --acpower) echo ' ACPower=90 Watts '; echo 'aviso' >&2 ;;\n"
      "esac\n");
  const auto s = read_adapter_status(sources("laptop_charging", "dmi_dell"), cache_);
  EXPECT_EQ(s.connected, true);
  EXPECT_EQ(s.charging, true);
  EXPECT_EQ(s.manufacturer, "Dell Inc.");
  EXPECT_EQ(s.rated_watts, 90.0);
  EXPECT_EQ(s.source, "Dell Command Configure (cctk)");
  EXPECT_EQ(s.identity, "Conectado");
  // cctk supplied the 90 W but no identity, so the advice to check the BIOS remains.
  EXPECT_EQ(s.warning, kDellWarning);
  const auto& dell = s.raw_details["dell"];
  EXPECT_EQ(dell["rows"], Json::array());
  EXPECT_EQ(dell["errors"], Json::array({"não disponível fora do Windows"}));
  EXPECT_EQ(dell["cctk"]["executable"], (tmp_ / "bin/cctk").string());
  EXPECT_EQ(dell["cctk"]["--acpower"],
            parse(R"({"returncode": 0, "stdout": "ACPower=90 Watts", "stderr": "aviso"})"));
  EXPECT_EQ(s.raw_details["base"]["battery_status"],
            parse(R"([{"PowerOnline": true, "Charging": true, "ChargeRate": 24690.0,
                       "DischargeRate": 0.0, "InstanceName": "BAT1"}])"));
}

TEST_F(AdapterOnLinux, CctkThatFailsOrHangsGivesNoWattage) {
  // For --adapterwarnings the test fails, sleep is skipped and the script exits with 5. For
  // --acpower it sleeps for 30 s, longer than the reader waits, so that entry holds an `error`
  // instead of a return code.
  install_cctk("[ \"$1\" = --acpower ] && sleep 30\necho 'Erro: sem permissão' >&2; exit 5\n");
  const auto s = read_adapter_status(sources("laptop_discharging", "dmi_dell"), cache_);
  const auto& cctk = s.raw_details["dell"]["cctk"];
  EXPECT_EQ(cctk["--adapterwarnings"],
            parse(R"({"returncode": 5, "stdout": "", "stderr": "Erro: sem permissão"})"));
  ASSERT_TRUE(cctk["--acpower"].contains("error"));
  EXPECT_EQ(s.rated_watts, std::nullopt);
  EXPECT_EQ(s.connected, false);
  EXPECT_EQ(s.identity, "Desconectado");
  // The identity is missing here too, but with the charger unplugged there is nothing to warn
  // about.
  EXPECT_EQ(s.warning, std::nullopt);
}

// cctk answers as root, so an elevated process asks only a copy no user can replace.
TEST_F(AdapterOnLinux, AnElevatedProcessAsksOnlyASystemCctk) {
  if (!testing::may_set_owners()) GTEST_SKIP() << "needs root to set owners";
  const testing::CompanionPlaces places;
  const auto theirs = places.user_owned() / "cctk";
  const auto system = places.system() / "cctk";
  // Each copy reports its own wattage whatever it is asked, so 130 or 90 in the result tells which
  // one ran.
  for (const auto& [exe, watts] : {std::pair{theirs, "130"}, std::pair{system, "90"}}) {
    testing::write_script(exe, std::string("echo 'ACPower=") + watts + " Watts'\n");
  }
  // The user's folder comes first, so picking the system copy proves that the first match was
  // passed over.
  const std::string both = places.user_owned().string() + ":" + places.system().string();
  struct Case {
    bool elevated;
    std::string path_var;
    Json executable;
    std::optional<double> watts;
    std::size_t passed_over;
  };
  // The last column counts the policy's log lines, one for a rejected copy. In the third case no
  // other copy exists, so cctk is null and the wattage absent.
  const Case cases[] = {
      {false, both, theirs.string(), 130.0, 0},
      {true, both, system.string(), 90.0, 1},
      {true, places.user_owned().string(), nullptr, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path_var + (c.elevated ? " elevated" : ""));
    testing::ScopedEnv path("PATH", c.path_var);
    std::vector<std::string> lines;
    auto src = sources("laptop_charging", "dmi_dell");
    src.companions = testing::companion_policy(c.elevated, &lines);
    // A new cache for each case: the clock does not move, so a shared one would hand the first
    // case's answer to the next.
    DellDetailsCache cache(clock_.fn());
    const auto s = read_adapter_status(src, cache);
    const auto& cctk = s.raw_details["dell"]["cctk"];
    EXPECT_EQ(cctk.is_null() ? Json(nullptr) : cctk["executable"], c.executable);
    EXPECT_EQ(s.rated_watts, c.watts);
    EXPECT_EQ(lines.size(), c.passed_over);
  }
}

TEST_F(AdapterOnLinux, OtherMakersAndDesktops) {
  // Present on PATH on purpose: for another maker the missing `dell` key shows that the details
  // were not gathered.
  install_cctk("echo 'never asked'; exit 1\n");
  auto s = read_adapter_status(sources("laptop_discharging", "dmi_other"), cache_);
  EXPECT_EQ(s.connected, false);
  EXPECT_EQ(s.charging, false);
  EXPECT_EQ(s.manufacturer, "LENOVO");
  EXPECT_EQ(s.identity, "Desconectado");
  EXPECT_EQ(s.source, "ACPI / WMI");
  EXPECT_FALSE(s.raw_details.contains("dell"));
  EXPECT_EQ(s.raw_details["base"]["battery_status"][0]["DischargeRate"], 4830.0);

  // The DMI folder does not exist, which leaves the manufacturer null without an error. The
  // mouse's battery must not count as the machine's own, so the list stays empty and the state
  // unknown.
  s = read_adapter_status(sources("desktop_wireless_mouse", "absent"), cache_);
  EXPECT_EQ(s.connected, std::nullopt);
  EXPECT_EQ(s.charging, std::nullopt);
  EXPECT_EQ(s.manufacturer, std::nullopt);
  EXPECT_EQ(s.identity, "N/D");
  EXPECT_EQ(s.warning, std::nullopt);
  EXPECT_EQ(s.raw_details["base"],
            parse(R"({"manufacturer": null, "battery_status": [], "error": null})"));
}

TEST(AdapterJson, KeysInOrderAndATolerantReader) {
  AdapterStatus s;
  s.connected = true;
  s.rated_watts = 90.0;
  s.manufacturer = "Dell Inc.";
  s.identity = "AdapterRating: 90";
  s.source = "root/dcim/sysman:DCIM_Adapter";
  s.raw_details = {{"base", Json::object()}};
  const Json j = s;
  // Compared as text, because comparing parsed objects might not reveal a change in key order.
  EXPECT_EQ(common::dump(j),
            R"({"connected": true, "charging": null, "identity": "AdapterRating: 90", )"
            R"("rated_watts": 90.0, "manufacturer": "Dell Inc.", )"
            R"("source": "root/dcim/sysman:DCIM_Adapter", "warning": null, )"
            R"("raw_details": {"base": {}}})");
  EXPECT_EQ(j.get<AdapterStatus>(), s);

  // The reader does not convert: "yes" is accepted as a flag from WMI but not here, and "90" is
  // not a number. Each bad field falls back by itself, so the valid warning survives.
  const auto odd = parse(R"({"connected": "yes", "identity": 3, "rated_watts": "90",
                             "warning": "Aviso", "raw_details": []})")
                       .get<AdapterStatus>();
  EXPECT_EQ(odd.connected, std::nullopt);
  EXPECT_EQ(odd.identity, "N/D");
  EXPECT_EQ(odd.rated_watts, std::nullopt);
  EXPECT_EQ(odd.source, "ACPI / WMI");
  EXPECT_EQ(odd.warning, "Aviso");
  EXPECT_EQ(odd.raw_details, Json::object());
  // A value that is not an object at all gives a default status instead of an exception.
  EXPECT_EQ(Json("x").get<AdapterStatus>(), AdapterStatus{});
}

}  // namespace
}  // namespace orvo::inventory
