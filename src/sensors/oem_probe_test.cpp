/*
 * Pins down three stages that follow a vendor probe: shaping raw readings into a result, merging
 * that result into a payload, and caching it. The merge cases come from a JSON table, while the
 * cache cases drive the real Windows probe through a fake runner and a fake clock. The runner
 * counts its calls, so a test can tell a fresh probe from a stored one without sleeping.
 */
#include "sensors/oem_probe.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "testing/test_util.h"

namespace orvo::sensors::oem {
namespace {
namespace fs = std::filesystem;
using common::Json;
using platform::RunOptions;
using platform::RunResult;

// Either value() throws when the file is missing or does not parse, so a lost table fails the test
// instead of passing with no cases.
Json testdata(const std::string& rel) {
  return common::parse_json(platform::read_file(fs::path(ORVO_TESTDATA) / "oem" / rel).value())
      .value();
}

// Absent strings fall back to empty, but fans and temps must be in each case: operator[] on a
// const object does not create a missing key.
OemProbeResult probe_from(const Json& j) {
  OemProbeResult r;
  r.manufacturer = j.value("manufacturer", "");
  r.model = j.value("model", "");
  r.source = j.value("source", "");
  r.fans = sensor_rows_from_json(j["fans"]);
  r.temps = sensor_rows_from_json(j["temps"]);
  return r;
}

// Key order of a payload is not part of the merge's contract; the keys and values are.
nlohmann::json unordered(const Json& j) { return nlohmann::json::parse(common::dump(j)); }

TEST(OemAugment, TableOfPayloads) {
  const auto cases = testdata("augment_cases.json");
  ASSERT_GE(cases.size(), 8u);
  for (const auto& c : cases) {
    Json payload = c["payload"];
    Json& same = augment_payload(payload, probe_from(c["probe"]));
    // Compares addresses: the merge has to work in place and hand back the caller's own object.
    EXPECT_EQ(&same, &payload);
    EXPECT_EQ(unordered(payload), unordered(c["expected"])) << c["case"].get<std::string>() << "\n"
                                                            << common::dump(payload);
  }
}

TEST(OemAugment, NonObjectsComeBackUnchanged) {
  OemProbeResult probe;
  probe.source = "ACPI";
  // Dereferencing is fine here because 2000 lies within the 0 to 12000 that fan_row accepts.
  probe.fans.push_back(*fan_row("CPU Fan", 2000, ASUS_ROWS));
  for (Json payload : {Json::array({1, 2}), Json("text"), Json(nullptr)}) {
    const Json before = payload;
    augment_payload(payload, probe);
    EXPECT_EQ(payload, before);
  }
}

TEST(OemAugment, ProbeRowsAreCopies) {
  OemProbeResult probe;
  probe.temps.push_back(*temp_row("Zona termica ACPI #0", 48, ACPI_ZONE_ROWS));
  Json payload = Json::object();
  augment_payload(payload, probe);
  // The row shows up in two payload lists and in the probe; changing one must leave the other two
  // at 48.
  payload["all_temperatures"][0]["value"] = 99;
  EXPECT_EQ(payload["motherboard_temperatures"][0]["value"], 48.0);
  EXPECT_EQ(probe.temps[0].value, 48.0);
}

TEST(OemResult, MakerCleanedAndModelResolved) {
  ProbeReadings r;
  r.manufacturer = "To Be Filled By O.E.M.";
  r.model = "System Product Name";
  r.system_sku = "LENOVO_MT_82XV_BU_idea_FM_IdeaPad Slim 3 15ABR8";
  r.sources = {"Lenovo", "ACPI"};
  r.fans.push_back(*fan_row("CPU Fan", 3600, LENOVO_ROWS));
  const auto res = make_result(r);
  EXPECT_EQ(res.manufacturer, "");
  EXPECT_EQ(res.model, "IdeaPad Slim 3 15ABR8");
  EXPECT_EQ(res.source, "Lenovo+ACPI");
  EXPECT_EQ(res.fans, r.fans);

  // Compared as text, so the key order of to_json counts here, unlike in the merge.
  const auto empty = make_result({});
  EXPECT_EQ(common::dump(to_json(empty)),
            R"({"manufacturer": "", "model": "notebook", "fans": [], "temps": [], "source": ""})");
}

// A fake PowerShell that answers with the raw readings of one ACPI zone, counting its runs and
// taking as long as the test says on the injected clock.
struct CountingPowerShell {
  common::FakeClock& clock;
  double takes_s = 0;
  int runs = 0;
  std::vector<RunOptions> options{};
  // The runner captures this, so the struct must outlive each prober built on it.
  platform::Runner fn() {
    return [this](const std::vector<std::string>&, const RunOptions& opts) {
      ++runs;
      options.push_back(opts);
      clock.advance(takes_s);
      RunResult r;
      r.status = RunResult::Status::exited;
      r.exit_code = 0;
      // 3232 tenths of a kelvin is 50.05 °C, inside the accepted range, so each run yields one row
      // and the source "ACPI".
      r.out = R"({"acpi_zones": [{"CurrentTemperature": 3232}]})";
      return r;
    };
  }
};

TEST(OemProbeCache, FourSecondsFromTheStartOfTheProbe) {
  common::FakeClock clock;
  CountingPowerShell ps{clock};
  testing::TempDir tmp;
  OemProber prober([&] { return probe_windows(ps.fn(), tmp.path()); }, clock.fn());

  const auto first = prober.probe();
  EXPECT_EQ(first.source, "ACPI");
  clock.advance(3.9);
  EXPECT_EQ(prober.probe(), first);
  EXPECT_EQ(ps.runs, 1);
  EXPECT_EQ(ps.options[0].timeout, std::chrono::milliseconds(10000));

  // Passing true runs the probe even though the stored result is still fresh.
  prober.probe(true);
  EXPECT_EQ(ps.runs, 2);
  prober.probe(true);
  EXPECT_EQ(ps.runs, 3);
  // The forced run restarted the lifetime: 3.9 s after it the result is still served, and at 4.0 s
  // it is stale.
  clock.advance(3.9);
  prober.probe();
  EXPECT_EQ(ps.runs, 3);
  clock.advance(0.1);
  prober.probe();
  EXPECT_EQ(ps.runs, 4);

  // A probe slower than the lifetime is stale as soon as it is stored.
  ps.takes_s = 5;
  // Each run now takes 5 s, counted from its start, so both calls miss the cache and the count
  // goes from 4 to 6.
  clock.advance(10);
  prober.probe();
  prober.probe();
  EXPECT_EQ(ps.runs, 6);
}

TEST(OemProbeCache, FailedProbeIsCachedAsAnEmptyResult) {
  common::FakeClock clock;
  int runs = 0;
  const platform::Runner missing = [&](const auto&, const auto&) {
    ++runs;
    RunResult r;
    r.error = "programa não encontrado: powershell.exe";
    return r;
  };
  testing::TempDir tmp;
  OemProber prober([&] { return probe_windows(missing, tmp.path()); }, clock.fn());
  const auto r = prober.probe();
  EXPECT_EQ(r, make_result({}));
  // The failure is stored like a success, so the runner is not called a second time within the
  // lifetime.
  prober.probe();
  EXPECT_EQ(runs, 1);

  // An exception from the probe function must end as the empty result and not reach the caller.
  OemProber throwing([]() -> ProbeReadings { throw std::runtime_error("boom"); }, clock.fn());
  EXPECT_EQ(throwing.probe(), make_result({}));
}

}  // namespace
}  // namespace orvo::sensors::oem
