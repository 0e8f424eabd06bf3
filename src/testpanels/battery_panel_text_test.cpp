/*
 * Checks the battery texts by feeding plain values to each function and comparing whole strings,
 * so a change of wording, rounding or spacing shows up here. The autonomy and rate tests run over
 * tables of cases placed on both sides of the thresholds. The others build one record, read its
 * texts, and in the charger test change the same record between checks. No window or Qt
 * application is needed.
 */
#include "testpanels/battery_panel_text.h"

#include <gtest/gtest.h>

namespace orvo::testpanels {
namespace {

TEST(BatteryText, AutonomyTrustsThePlausibleSystemEstimateElseTheRate) {
  struct Case {
    std::optional<std::int64_t> seconds;
    std::optional<bool> plugged;
    std::optional<double> rate, remaining;
    const char* expected;
  };
  // The rows follow the order of decisions in autonomy_text: system estimates kept or doubted,
  // those over 48 h, then the charger, and last the estimate by rate with its lower and upper
  // limits. An integer rate or energy converts to double, and std::nullopt stands for a reading
  // that was not given.
  const Case cases[] = {
      {18000, false, -10, 40000, "5h 00min"},              // not above 12 h: taken as it is
      {72000, false, -8, 50000, "~6h 15min (est.)"},       // 20 h against 6.25 h by rate
      {108000, false, -2, 60000, "30h 00min"},             // 30 h by rate agrees
      {90000, false, -1, 12000, "25h 00min"},              // within 2.5 × the 12 h by rate
      {100000, false, -10, 100000, "~10h 00min (est.)"},   // 27.8 h is above 2.5 × 10 h
      {180000, false, std::nullopt, std::nullopt, "N/D"},  // 50 h and no rate
      {180000, false, -4, 40000, "~10h 00min (est.)"},     // too long, the rate answers
      {0, true, std::nullopt, std::nullopt, "NO CARREGADOR"},
      {std::nullopt, true, -10, 40000, "NO CARREGADOR"},
      {std::nullopt, false, -0.4, 40000, "N/D"},  // not discharging enough to estimate
      {std::nullopt, false, -20, 500, "N/D"},     // 0.025 h
      {std::nullopt, false, -10, 0, "N/D"},
      {std::nullopt, false, -10, 25000, "~2h 30min (est.)"},
      {std::nullopt, std::nullopt, -30, 1500000, "N/D"},  // 50 h by rate is not believed
  };
  // The failure message prints -1 for absent seconds and 0 for an absent rate, so a failing row
  // can be found in the table.
  for (const auto& c : cases) {
    EXPECT_EQ(autonomy_text(c.seconds, c.plugged, c.rate, c.remaining), c.expected)
        << c.seconds.value_or(-1) << " s, rate " << c.rate.value_or(0);
  }
}

TEST(BatteryText, RateIsSignedAndStillWithinAHundredthOfAWatt) {
  // Exactly 0.05 W either way still counts as zero, because the comparison is strict. 0.06 W is
  // just outside and rounds up to "+0.1 W".
  const std::pair<double, const char*> cases[] = {
      {0.05, "0.0 W"}, {-0.05, "0.0 W"}, {0.06, "+0.1 W"}, {-8.04, "-8.0 W"}, {25.0, "+25.0 W"}};
  for (const auto& [watts, text] : cases) EXPECT_EQ(rate_text(watts), text) << watts;
}

TEST(BatteryText, ChargerRowsNameTheGenericAnswersAndTheWmiSource) {
  inventory::AdapterStatus s;
  // The spaces and the capital letter check that the identity is trimmed and lower-cased before it
  // is compared.
  s.identity = " Connected ";
  s.source = "root\\wmi:BatteryStatus";
  AdapterRows r = adapter_rows(s);
  EXPECT_EQ(r.identity, "CONECTADO");
  EXPECT_EQ(r.watts, "NÃO INFORMADA");
  EXPECT_EQ(r.source, "ACPI / WMI");
  EXPECT_EQ(r.warning, "NENHUM");
  EXPECT_FALSE(r.warned);

  s.identity = "desconectado";
  // 64.6 W must come out as "65 W": the rating is rounded, not cut.
  s.rated_watts = 64.6;
  s.source = "Dell Command | Configure";
  s.warning = "Carregador de 45 W abaixo do recomendado (90 W)";
  r = adapter_rows(s);
  EXPECT_EQ(r.identity, "DESCONECTADO");
  EXPECT_EQ(r.watts, "65 W");
  EXPECT_EQ(r.source, "Dell Command | Configure");
  EXPECT_EQ(r.warning, *s.warning);
  EXPECT_TRUE(r.warned);

  // The record still holds the wattage and warning set above; only the two emptied texts are
  // looked at. An empty source gets the same name as a WMI namespace.
  s.identity = "";
  s.source = "";
  EXPECT_EQ(adapter_rows(s).identity, "N/D");
  EXPECT_EQ(adapter_rows(s).source, "ACPI / WMI");
}

TEST(BatteryText, HealthOfANewBatteryShowsNoWearAndAMissingCountIsSaid) {
  inventory::BatteryHealth h;
  // Longer than both limits, so the same name shows the cut at 30 characters in the health row and
  // at 36 in the meta line.
  h.name = "Bateria de teste com um nome bem mais comprido que trinta";
  h.design_capacity_mwh = 50000;
  h.full_charge_capacity_mwh = 50000;
  // Zero wear is a real reading and must show as "0%", not "N/D". The cycle count and chemistry
  // are left unset to get their fallback texts.
  h.wear_percent = 0;
  h.health_percent = 100;
  const HealthTexts t = health_texts(h);
  EXPECT_EQ(t.wear_card, "0%");
  EXPECT_EQ(t.wear_row, "0 %");
  EXPECT_EQ(t.health_card, "100%");
  EXPECT_EQ(t.design, "50.0 Wh");
  EXPECT_EQ(t.name, "Bateria de teste com um nome b");
  EXPECT_EQ(t.chemistry, "N/D");
  EXPECT_EQ(t.cycles_row, "NÃO INFORMADO");
  EXPECT_EQ(t.cycles_card, "N/D");
  EXPECT_EQ(battery_meta_text(h, t.health_card, t.cycles_card),
            "Bateria de teste com um nome bem mai · 50 Wh · saúde 100% · N/D ciclos");

  // An empty record reaches the fallbacks, including the meta line's own "Bateria" and "cap. N/D".
  const HealthTexts none = health_texts({});
  EXPECT_EQ(none.design, "N/D");
  EXPECT_EQ(none.health_card, "N/D");
  EXPECT_EQ(battery_meta_text({}, none.health_card, none.cycles_card),
            "Bateria · cap. N/D · saúde N/D · N/D ciclos");
}

TEST(BatteryText, LiveEntryReadsTheWindowsJsonFormAndLeavesMissingValuesAbsent) {
  const auto live = battery_live_from_json(
      common::Json{{"percent", 81.0}, {"plugged", false}, {"charging", nullptr}, {"rate_w", "x"}});
  EXPECT_EQ(live.percent, 81.0);
  // A plugged value of false must arrive as false and not as absent, since the two are different
  // states of the optional.
  EXPECT_EQ(live.plugged, false);
  EXPECT_FALSE(live.charging);
  EXPECT_FALSE(live.rate_w);
  // Compares whole records, so no value may be set when the input is not an object.
  EXPECT_EQ(battery_live_from_json(common::Json("texto")), inventory::BatteryLive{});
}

}  // namespace
}  // namespace orvo::testpanels
