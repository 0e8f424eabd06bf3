/*
 * Checks the run texts against fixed inputs, so that a change of wording, order or rounding shows
 * up as a failing test. Two golden tests compare a whole START and a whole END text, while smaller
 * ones probe single lines and edge cases. Battery figures are checked as numbers first and then as
 * text; the END golden test passes them through to_json, which ties its keys to those the
 * formatter reads. The text tests share a fixture with a fixed clock, folders and identity,
 * because the output would otherwise depend on the machine and the hour.
 */
#include "delivery/run_messages.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "testing/test_util.h"

namespace orvo::delivery {
namespace {

using common::Json;
using orvo::testing::TempDir;

// std::tm counts years from 1900 and months from 0, so month 2 is March and the texts show
// "07/03/2024 09:05".
std::tm fixed_time() {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  return t;
}

class RunMessages : public ::testing::Test {
 protected:
  // Assigned in the body, when dir_ already exists. This replaces the process folders that
  // context_ takes by default, so a profile on the machine running the tests can't leak into the
  // expected texts.
  RunMessages() { context_ = {.local_now = fixed_time, .folders = {dir_ / "app", dir_ / "user"}}; }

  TempDir dir_;  // no workshop profile: the operator block comes from the extras alone
  MessageContext context_;
  // The angle brackets in the model make the escaping visible: the texts must carry "Latitude
  // &lt;5420&gt;".
  const Json identity_ = {{"manufacturer", "Dell Inc."},
                          {"model", "Latitude <5420>"},
                          {"serial", "ABC123"},
                          {"hostname", "BANCADA-01"},
                          {"bios", "1.2.3"}};
};

TEST(NewRunId, IsFourUpperCaseHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = new_run_id();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{4}"))) << id;
    seen.insert(id);
  }
  // Four digits give 65536 ids, so 50 draws may rarely hold a repeat and the test can't demand 50
  // different ones. More than 40 still catches a constant or badly seeded source.
  EXPECT_GT(seen.size(), 40U);
}

TEST(BatteryStats, StepDropsCountOnlyWithinTwentySeconds) {
  // The samples are out of order on purpose: by second the charge runs 80, 74, 73. The entry whose
  // second is a truth value must be ignored; read as second 1, its 10 percent would look like a
  // drop of 70 points.
  const Json samples =
      Json::array({{{"second", 40}, {"battery_percent", 73}, {"battery_rate_w", -25.46}},
                   {{"second", 0}, {"battery_percent", 80}, {"battery_rate_w", -10.0}},
                   {{"second", 10}, {"battery_percent", 74}, {"battery_rate_w", nullptr}},
                   {{"second", true}, {"battery_percent", 10}}});
  const BatteryRunStats s = battery_stats_from_samples(samples, nullptr, {{"plugged", true}});
  EXPECT_EQ(s.start_percent, 80);
  EXPECT_EQ(s.end_percent, 73);
  EXPECT_EQ(s.drain_percent, 7.0);
  EXPECT_TRUE(s.sudden_drop);
  // From 80 to 74 within 10 s. The 7 points from 80 to 73 took 40 s and don't count as one drop.
  EXPECT_EQ(s.max_step_drop, 6.0);
  // The mean of -25.46 and -10.0 only. The null rate is left out; counted as zero it would pull
  // the mean to -11.8.
  EXPECT_EQ(s.avg_rate_w, -17.7);  // -17.73
  EXPECT_EQ(s.peak_discharge_w, -25.5);
  EXPECT_EQ(s.plugged_start, std::nullopt);
  EXPECT_EQ(s.plugged_end, true);
  // The missing start snapshot leaves its plug flag absent, and an absent flag doesn't count as
  // unplugged.
  EXPECT_FALSE(s.on_battery);
}

TEST(BatteryStats, SnapshotsWinAndAChargeHasNoStepDrop) {
  const Json samples = Json::array(
      {{{"second", 0}, {"battery_percent", 50}}, {{"second", 5}, {"battery_percent", 52}}});
  // The snapshots' 49.5 and 55 take precedence over the samples' 50 and 52, so the drain is 49.5 -
  // 55 = -5.5, negative for a charge.
  const BatteryRunStats s = battery_stats_from_samples(
      samples, {{"percent", 49.5}, {"plugged", false}}, {{"percent", 55}});
  EXPECT_EQ(s.start_percent, 49.5);
  EXPECT_EQ(s.end_percent, 55);
  EXPECT_EQ(s.drain_percent, -5.5);
  EXPECT_FALSE(s.sudden_drop);
  EXPECT_EQ(s.max_step_drop, std::nullopt);
  EXPECT_EQ(s.avg_rate_w, std::nullopt);
  EXPECT_TRUE(s.on_battery);
  EXPECT_EQ(battery_stats_from_samples(Json::array(), nullptr, nullptr), BatteryRunStats{});
}

TEST_F(RunMessages, StartTextGolden) {
  // The USB entry has no line in the expected text. The health of 91.5 shows as 92% and the rate
  // of -12.34 as -12.3 W.
  const Json extras = {
      {"operator_email", "ana@loja.com"},
      {"operator_name", "Ana & Bia"},
      {"cpu_name", "Intel Core i5-1145G7"},
      {"ram_gb", "15.8 GB"},
      {"gpu_name", "Intel Iris Xe"},
      {"storage", Json::array({{{"model", "Samsung SSD 980 & Co"},
                                {"device_type", "NVMe"},
                                {"interface", "PCIe"},
                                {"capacity_gb", 500},
                                {"health_remaining_percent", 97},
                                {"temperature_c", 41},
                                {"power_on_hours", 1234}},
                               {{"model", "DataTraveler 3.0"}, {"interface", "USB"}}})},
      {"battery",
       {{"percent", 80}, {"plugged", false}, {"rate_w", -12.34}, {"health_percent", 91.5}}},
      {"workshop_label", "Loja Centro"}};
  const std::string want =
      "<b>Orvo Vantrex · ▶ INÍCIO</b>\n"
      "🆔 <code>1A2B</code>  ·  🕐 07/03/2024 09:05\n"
      "\n"
      "<b>Teste:</b> ARMAZENAMENTO\n"
      "<b>Meta:</b> 30 min\n"
      "\n"
      "<b>Máquina</b>\n"
      "• Dell Inc. · <b>Latitude &lt;5420&gt;</b>\n"
      "• Serial: <code>ABC123</code>\n"
      "• Host: BANCADA-01\n"
      "• BIOS: 1.2.3\n"
      "• Oficina: <b>Loja Centro</b>\n"
      "\n"
      "<b>Operador</b>\n"
      "• Nome: Ana &amp; Bia\n"
      "• E-mail: <code>ana@loja.com</code>\n"
      "\n"
      "<b>Bateria (início)</b>\n"
      "• Carga: <b>80%</b> · só bateria\n"
      "• Saúde: 92%\n"
      "• Taxa: -12.3 W\n"
      "\n"
      "<b>Hardware</b>\n"
      "• CPU: Intel Core i5-1145G7\n"
      "• RAM: 15.8 GB\n"
      "• GPU: Intel Iris Xe\n"
      "\n"
      "<b>Armazenamento</b>\n"
      "• <b>NVMe</b> Samsung SSD 980 &amp; Co · 500 GB · PCIe · saúde 97% · 41°C · 1234 h\n"
      "\n"
      "⏳ <i>Teste em andamento — aguardando FIM com o mesmo ID…</i>";
  EXPECT_EQ(format_start_caption("1A2B", "ARMAZENAMENTO", 30, identity_, extras, context_), want);
}

// An empty battery object must behave like a missing one, and a heading must not appear without
// lines under it.
TEST_F(RunMessages, StartWithoutTargetBatteryOrHardwareLeavesThemOut) {
  const std::string text =
      format_start_caption("00FF", "CPU", 0, identity_, {{"battery", Json::object()}}, context_);
  EXPECT_EQ(text.find("Meta:"), std::string::npos);
  EXPECT_EQ(text.find("Bateria"), std::string::npos);
  EXPECT_EQ(text.find("Hardware"), std::string::npos);
  EXPECT_EQ(text.find("Armazenamento"), std::string::npos);
  EXPECT_EQ(text.find("Operador"), std::string::npos);
}

TEST_F(RunMessages, EndTextGolden) {
  const BatteryRunStats battery{.start_percent = 80,
                                .end_percent = 73,
                                .drain_percent = 7.0,
                                .sudden_drop = true,
                                .max_step_drop = 6.0,
                                .avg_rate_w = -17.7,
                                .peak_discharge_w = -25.5,
                                .plugged_start = false,
                                .plugged_end = true,
                                .on_battery = true};
  // Null values and the empty storage list must leave no trace in the text. DISCO is missing from
  // the stages, yet is expected as "· ?", while an empty detail adds no dash.
  const Json extras = {{"cpu_temp_max", 91.6},
                       {"cpu_temp_min", 38},
                       {"gpu_temp_max", 77},
                       {"ssd_temp_max", nullptr},
                       {"ram", {{"coverage_percent", 100.0}, {"errors", 2}, {"passes", 3}}},
                       {"ram_consumers", nullptr},
                       {"verify_errors", 0},
                       {"battery_run", to_json(battery)},
                       {"stage_results",
                        {{"CPU", {{"status", "pass"}, {"detail", ""}}},
                         {"RAM", {{"status", "fail"}, {"detail", "2 erros <padrão>"}}},
                         {"GPU", {{"status", "skip"}}}}},
                       {"storage", Json::array()},
                       {"battery_health", 90},
                       {"mats", "OK (3 ciclo(s))"},
                       {"vram_coverage_pct", 88.5},
                       {"workshop_label", "Loja Centro"}};
  // 725.9 s shows as 12 min 05s: the fraction is dropped, not rounded. The drain rate is 7.0 over
  // about 12.1 minutes, hence 0.6%/min. The VRAM coverage of 88.5 shows as 88% where START turns
  // 91.5 into 92%, so a half goes to the even neighbour.
  const std::string want =
      "<b>Orvo Vantrex · ❌ FIM · FALHOU</b>\n"
      "🆔 <code>1A2B</code>  ·  🕐 07/03/2024 09:05\n"
      "\n"
      "<b>Teste:</b> COMPLETO\n"
      "<b>Duração:</b> 12 min 05s\n"
      "\n"
      "<b>Máquina</b>\n"
      "• Dell Inc. · <b>Latitude &lt;5420&gt;</b>\n"
      "• Serial: <code>ABC123</code>\n"
      "• Host: BANCADA-01\n"
      "• BIOS: 1.2.3\n"
      "• Oficina: <b>Loja Centro</b>\n"
      "\n"
      "<b>Térmica / stress</b>\n"
      "• CPU máx 92°C · mín 38°C · GPU máx 77°C · RAM cov 100% · RAM 3 pass(es) · erros RAM 2 · "
      "verify 0 · Varredura VRAM OK (3 ciclo(s)) · cobertura VRAM 88%\n"
      "\n"
      "<b>Etapas Completo</b>\n"
      "• CPU ✓ PASS\n"
      "• RAM ✕ FAIL — 2 erros &lt;padrão&gt;\n"
      "• GPU – SKIP\n"
      "• DISCO · ?\n"
      "\n"
      "<b>Bateria no teste</b>\n"
      "• 80% → 73%\n"
      "• Consumo: <b>\u22127.0%</b> (0.6%/min) ⚠ queda brusca\n"
      "• Pico descarga: 25.5 W\n"
      "• Fonte: bateria → AC\n"
      "• Saúde módulo: 90%\n"
      "\n"
      "<b>Erros</b>\n"
      "• RAM: erro de padrão &lt;0x55&gt; &amp; falha";
  // The blank first error must not produce an empty bullet.
  EXPECT_EQ(
      format_result_caption("fail", "COMPLETO", 725.9, identity_,
                            {"  ", "RAM: erro de padrão <0x55> & falha"}, extras, "1A2B", context_),
      want);
}

TEST_F(RunMessages, EndBatteryDrainLine) {
  struct Case {
    double drain;
    bool sudden;
    double elapsed_s;
    const char* line;
  };
  // The high-drain warning wins over the sudden drop when both apply, as at 3.5%/min. It also
  // appears for 15 points in an hour, although 0.25%/min is slow. A charge shows a plus sign with
  // a positive rate, and zero elapsed time gives a rate of 0.0.
  const Case cases[] = {
      {7.0, true, 600, "• Consumo: <b>\u22127.0%</b> (0.7%/min) ⚠ queda brusca"},
      {7.0, true, 120, "• Consumo: <b>\u22127.0%</b> (3.5%/min) ⚠ drenagem alta"},
      {15.0, false, 3600, "• Consumo: <b>\u221215.0%</b> (0.2%/min) ⚠ drenagem alta"},
      {-3.0, false, 600, "• Consumo: <b>+3.0%</b> (0.3%/min)"},
      {0.0, false, 0, "• Consumo: <b>\u22120.0%</b> (0.0%/min)"},
  };
  for (const auto& c : cases) {
    const Json extras = {{"battery_run", {{"drain_percent", c.drain}, {"sudden_drop", c.sudden}}}};
    const std::string text =
        format_result_caption("PASS", "CPU", c.elapsed_s, identity_, {}, extras, "", context_);
    // With no errors the battery block comes last, so ends_with also proves that no warning
    // follows the final two cases.
    EXPECT_TRUE(text.ends_with("<b>Bateria no teste</b>\n" + std::string(c.line))) << c.line << "\n"
                                                                                   << text;
  }
}

TEST_F(RunMessages, TitlesAndReactionsByVerdictCode) {
  struct Case {
    const char* code;
    const char* title;
    const char* reaction;
  };
  // An unknown code appears in upper case without an icon. INCONCLUSIVE has its own title but
  // shares the unknown code's reaction.
  const Case cases[] = {
      {"pass", "<b>Orvo Vantrex · ✅ FIM · PASSOU</b>", "✅"},
      {"FAIL", "<b>Orvo Vantrex · ❌ FIM · FALHOU</b>", "❌"},
      {"Aborted", "<b>Orvo Vantrex · ⏹ FIM · CANCELADO</b>", "⏹"},
      {"INTERRUPTED", "<b>Orvo Vantrex · ⏸ FIM · INTERROMPIDO</b>", "⏸"},
      {"INCONCLUSIVE", "<b>Orvo Vantrex · ❔ FIM · INCONCLUSIVO</b>", "\u2714\ufe0f"},
      {"cancelled", "<b>Orvo Vantrex · FIM · CANCELLED</b>", "\u2714\ufe0f"},
  };
  for (const auto& c : cases) {
    const std::string text =
        format_result_caption(c.code, "CPU", 60, identity_, {}, Json::object(), "", context_);
    EXPECT_EQ(text.substr(0, text.find('\n')), c.title);
    EXPECT_NE(text.find("🆔 <code>—</code>"), std::string::npos);
    EXPECT_EQ(verdict_reaction(c.code), c.reaction) << c.code;
  }
}

// Zero is a measured figure here and must be printed, unlike a null, which is left out.
TEST_F(RunMessages, EndOfAZeroRamRunStillListsItsFigures) {
  const Json extras = {{"ram", {{"coverage_percent", 0.0}, {"errors", 0}, {"passes", 0}}}};
  const std::string text =
      format_result_caption("PASS", "MEMÓRIA", 60, identity_, {}, extras, "AB12", context_);
  EXPECT_NE(text.find("<b>Térmica / stress</b>\n• RAM cov 0% · RAM 0 pass(es) · erros RAM 0"),
            std::string::npos)
      << text;
}

TEST_F(RunMessages, LongErrorIsCutAfterEscapingWithoutSplittingAnEntity) {
  // Each ampersand grows to five characters when escaped, so the first would end at character 181.
  // It is dropped whole; a cut inside it would leave a broken entity in the HTML.
  const std::string error = std::string(176, 'x') + "&&&";
  const std::string text =
      format_result_caption("FAIL", "CPU", 60, identity_, {error}, Json::object(), "", context_);
  EXPECT_TRUE(text.ends_with("\n• " + std::string(176, 'x'))) << text;
}

}  // namespace
}  // namespace orvo::delivery
