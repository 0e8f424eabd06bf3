/*
 * Pins the exact keys, values and wording that the handoff functions produce from small hand-made
 * inputs. The JSON tests compare key order as well as content, and keep a null figure apart from a
 * key that is left out. result_extras is fed through delivery_identity in the full case, so the
 * merge of both is covered together. The message tests compare whole strings, so a change of
 * punctuation or wording fails them.
 */
#include "window/handoff/run_handoff.h"

#include <gtest/gtest.h>

#include "engines/ram_prepare.h"

namespace orvo::window {
namespace {

using common::Json;

// Returns the keys in iteration order, so a comparison with a vector checks their sequence and not
// just which ones exist.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

TEST(DeliveryIdentity, OperatorInBothNamesCutAndMemoryInGigabytes) {
  IdentitySources s;
  s.identity = {{"manufacturer", "Dell"}, {"model", "Latitude"}};
  s.operator_email = "  ana@oficina.com.br ";
  s.operator_name = "Ana";
  // The name has 81 characters, and a cut at 80 bytes would split the first "Ç" in half.
  s.cpu_name = std::string(79, 'x') + "ÇÇ";  // the 80th character is two bytes
  s.total_memory_bytes = 16'642'998'272ull;  // 15.5 GiB
  // Both GPU sources are filled to show which wins: the first entry of the list, not the setting.
  s.gpu_setting = "GPU escolhida";
  s.gpus = {"RTX 3060", "Intel UHD"};
  s.storage = {Json{{"model", "WD"}}};
  const DeliveryIdentity d = delivery_identity(s);
  EXPECT_EQ(keys_of(d.extras),
            (std::vector<std::string>{"operator_email", "operator_name", "cpu_name", "ram_gb",
                                      "gpu_name", "storage"}));
  EXPECT_EQ(d.extras["operator_email"], "ana@oficina.com.br");
  // The identity copy must carry the trimmed address too, beside the fields it already had.
  EXPECT_EQ(d.identity["operator_email"], "ana@oficina.com.br");
  EXPECT_EQ(d.identity["operator_name"], "Ana");
  EXPECT_EQ(d.identity["model"], "Latitude");
  EXPECT_EQ(d.extras["cpu_name"], std::string(79, 'x') + "Ç");
  EXPECT_EQ(d.extras["ram_gb"], "15.5 GB");
  EXPECT_EQ(d.extras["gpu_name"], "RTX 3060");

  IdentitySources bare;
  // A text in place of the identity object must not stop the call; the result starts from an empty
  // object.
  bare.identity = "not an object";
  bare.gpu_setting = "GPU escolhida";
  const DeliveryIdentity b = delivery_identity(bare);
  EXPECT_EQ(b.identity, Json::object());
  EXPECT_EQ(b.extras, (Json{{"gpu_name", "GPU escolhida"}})) << "no drive, no memory, no one";
}

TEST(BatterySnap, OnlyWhatIsKnown) {
  inventory::BatteryLive live;
  live.percent = 81.0;
  // False and a negative rate are known values, so a check for truth or for a positive number
  // would wrongly drop them.
  live.plugged = false;
  live.rate_w = -12.5;
  inventory::BatteryHealth health;
  health.health_percent = 92.0;
  EXPECT_EQ(
      battery_snap(live, health),
      (Json{{"percent", 81.0}, {"plugged", false}, {"rate_w", -12.5}, {"health_percent", 92.0}}));
  // A live reading with no fields filled gives the same empty object as no reading.
  EXPECT_EQ(battery_snap(inventory::BatteryLive{}, std::nullopt), Json::object());
  EXPECT_EQ(battery_snap(std::nullopt, std::nullopt), Json::object()) << "a machine without one";
}

TEST(ResultExtras, FiguresInTheirOrderFromEvidenceAndSamples) {
  ResultFigures f;
  f.evidence = {{"ram_stress", {{"coverage_percent", 100.0}, {"errors", 0}}},
                {"mats_summary", "OK (2 ciclo(s))"},
                {"gpu_allocation", {{"coverage_of_target_pct", 97.5}}},
                {"storage_benchmark", {{"verify_ok", false}, {"verify_errors", 3}}},
                {"stage_results", {{"CPU", {{"status", "pass"}}}}}};
  // The samples mix real readings with a flag and a text under temperature keys. The GPU maximum
  // must therefore come from the third sample alone, and the SSD maximum must be null.
  f.samples = {Json{{"second", 0}, {"cpu_temperature_c", 61.0}, {"gpu_temperature_c", true}},
               Json{{"second", 5}, {"cpu_temperature_c", 88.5}, {"ssd_temp_c", "44"}},
               Json{{"second", 10}, {"cpu_temperature_c", 55}, {"gpu_temperature_c", 71.0}}};
  engines::RamConsumerSnapshot snap;
  snap.free_gb = 7.53;
  snap.top = {{.name = "chrome.exe", .mb = 900.0, .pids = {4}, .safe = true, .count = 1}};
  f.ram_consumers = snap;
  IdentitySources s;
  s.operator_name = "Ana";
  // Health is given in the end snapshot alone, which is where battery_health is read from.
  const Json x = result_extras(f, delivery_identity(s), Json{{"percent", 90.0}},
                               Json{{"percent", 80.0}, {"health_percent", 88.0}});
  // The operator's name sits between stage_results and battery_health because the identity extras
  // are merged at that point.
  EXPECT_EQ(keys_of(x), (std::vector<std::string>{
                            "cpu_temp_max", "cpu_temp_min", "gpu_temp_max", "ssd_temp_max", "ram",
                            "ram_consumers", "verify_errors", "battery_run", "stage_results",
                            "operator_name", "battery_health", "mats", "vram_coverage_pct"}));
  EXPECT_EQ(x["cpu_temp_max"], 88.5);
  // The readings are 61.0, 88.5 and the integer 55, so the minimum comes from the last sample and
  // whole numbers count like fractions.
  EXPECT_EQ(x["cpu_temp_min"], 55);
  EXPECT_EQ(x["gpu_temp_max"], 71.0) << "a flag is no temperature";
  EXPECT_TRUE(x["ssd_temp_max"].is_null()) << "a text is no temperature";
  EXPECT_EQ(x["ram"]["coverage_percent"], 100.0);
  EXPECT_EQ(x["ram_consumers"]["top"][0]["name"], "chrome.exe");
  EXPECT_EQ(x["verify_errors"], 3);
  // The samples carry no charge level, so the 90 and 80 have to come from the two snapshots.
  EXPECT_EQ(x["battery_run"]["start_percent"], 90.0);
  EXPECT_EQ(x["battery_run"]["end_percent"], 80.0);
  EXPECT_EQ(x["battery_health"], 88.0);
  EXPECT_EQ(x["mats"], "OK (2 ciclo(s))");
  EXPECT_EQ(x["vram_coverage_pct"], 97.5);
}

TEST(ResultExtras, NothingKnownGivesNullsAndLeavesOptionalKeysOut) {
  ResultFigures f;
  // The key is present here, so this proves that the text itself is filtered, not just a missing
  // summary.
  f.evidence = {{"mats_summary", "não testada"},
                {"storage_benchmark", {{"verify_ok", true}, {"verify_errors", 0}}}};
  f.ram_consumers = engines::RamConsumerSnapshot{};  // a list with no application
  // An empty identity adds no extras, and the empty snapshots hold no health figure.
  const Json x = result_extras(f, {}, Json::object(), Json::object());
  for (const char* key : {"cpu_temp_max", "cpu_temp_min", "gpu_temp_max", "ssd_temp_max", "ram",
                          "ram_consumers", "verify_errors", "stage_results"}) {
    EXPECT_TRUE(x[key].is_null()) << key;
  }
  // These keys must be absent rather than null, unlike the group above.
  for (const char* key : {"battery_health", "mats", "vram_coverage_pct"}) {
    EXPECT_FALSE(x.contains(key)) << key;
  }
}

TEST(HandoffLines, EachOutcomeInOneLineOrNone) {
  using delivery::EndMessageStatus;
  using delivery::StartMessageStatus;
  StartMessageStatus ok, failed, empty_error, skipped;
  ok.ok = true;
  ok.message_id = 101;
  failed.error = "HTTP 502";
  // Set but empty, which differs from unset: the line must show "?" rather than end after the
  // dash.
  empty_error.error = "";
  skipped.skipped = "resultados não configurados";
  // The id in the line is the run's, not the message number 101 set above.
  EXPECT_EQ(start_outcome_line(ok, "1A2B"), "Telegram: INÍCIO OK · id=1A2B");
  EXPECT_EQ(start_outcome_line(failed, "1A2B"), "Telegram: INÍCIO falhou — HTTP 502");
  EXPECT_EQ(start_outcome_line(empty_error, "1A2B"), "Telegram: INÍCIO falhou — ?");
  EXPECT_EQ(start_outcome_line(skipped, "1A2B"), std::nullopt);

  EndMessageStatus with_photo, text_only, end_failed, end_skipped;
  with_photo.ok = text_only.ok = true;
  // Only the presence of a path matters to the line; end_outcome_line does not open the file.
  with_photo.screenshot = "/tmp/orvo_result_x.png";
  end_failed.error = "chat not found";
  end_skipped.skipped = "resultado não enviado";
  EXPECT_EQ(end_outcome_line(with_photo), "Resultado: Telegram FIM OK (com print)");
  EXPECT_EQ(end_outcome_line(text_only), "Resultado: Telegram FIM OK (só texto)");
  EXPECT_EQ(end_outcome_line(with_photo, true), "Resultado: Telegram FIM OK (com print)");
  // The same status gives two texts: picture_wanted alone turns plain text into a missing picture.
  EXPECT_EQ(end_outcome_line(text_only, true),
            "Resultado: Telegram FIM OK (só texto — print indisponível)")
      << "a picture asked for and not taken";
  EXPECT_EQ(end_outcome_line(end_failed, true), "Resultado: Telegram falhou — chat not found");
  // A failed END reads the same whether or not a picture was wanted.
  EXPECT_EQ(end_outcome_line(end_failed), "Resultado: Telegram falhou — chat not found");
  EXPECT_EQ(end_outcome_line(end_skipped), std::nullopt);

  EXPECT_EQ(end_sending_line("1A2B"), "Resultado: enviando FIM ao Telegram · id=1A2B…");
  EXPECT_EQ(end_sending_line(std::nullopt), "Resultado: enviando FIM ao Telegram…");
}

TEST(ConsumersMessage, TheNoteClosesTheItalicLineAfterItsFullStop) {
  engines::RamConsumerSnapshot snap;
  snap.free_gb = 8.0;
  snap.total_gb = 16.0;
  snap.top = {{.name = "chrome.exe", .mb = 1200.0, .pids = {4, 5}, .safe = true, .count = 2}};
  // The text comes from the real formatter, so the test also notices if its first italic line
  // stops ending in a full stop.
  const std::string text = engines::format_consumers_standalone_message(engines::to_json(snap));
  const std::size_t close = text.find("</i>");
  ASSERT_NE(close, std::string::npos);
  ASSERT_EQ(text[close - 1], '.');
  const std::string noted = consumers_text_with_note(text, kAfterClosingNote);
  EXPECT_EQ(noted,
            text.substr(0, close) + " · depois de fechar apps.</i>" + text.substr(close + 4));
  EXPECT_EQ(consumers_text_with_note(text, ""), text);
  // With no italic line to extend, the note is dropped and the text comes back as it was.
  EXPECT_EQ(consumers_text_with_note("sem itálico", "nota"), "sem itálico");

  EXPECT_EQ(ram_capture_line(snap), "RAM: snapshot apps em memória (1) · livre ~8.0 GB");
  snap.free_gb = 7.53;
  // An empty list still gets a line, with a count of 0, and the free memory keeps both decimals.
  snap.top.clear();
  EXPECT_EQ(ram_capture_line(snap), "RAM: snapshot apps em memória (0) · livre ~7.53 GB");

  delivery::BotApiResult sent;
  sent.ok = true;
  EXPECT_EQ(consumers_sent_status(sent), "Telegram: lista enviada");
  sent.ok = false;
  // No error text has been set yet, so the general word for failure stands in.
  EXPECT_EQ(consumers_sent_status(sent), "Telegram: falhou");
  sent.error = "HTTP 403";
  EXPECT_EQ(consumers_sent_status(sent), "Telegram: HTTP 403");
}

}  // namespace
}  // namespace orvo::window
