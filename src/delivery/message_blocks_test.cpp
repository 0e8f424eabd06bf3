/*
 * Checks the text rules first and then the blocks built on them, comparing whole lines so that
 * escaping, separators and rounding are pinned together. Most inputs are JSON literals shaped like
 * device records, table rows or panel snapshots. Only the operator test touches the disk, through
 * a temporary folder passed in as the settings location.
 */
#include "delivery/message_blocks.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "testing/test_util.h"

namespace orvo::delivery {
namespace {

using common::Json;
using orvo::testing::TempDir;

TEST(MessageBlocks, EscTrimsEscapesAndDropsFalsyValues) {
  // The "&lt;" case shows that input is taken as plain text: its ampersand is escaped again, so
  // calling esc twice on a value would change what the reader sees.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json("  Dell & <Co> \"x\" "), "Dell &amp; &lt;Co&gt; \"x\""},
      {Json("&lt;"), "&amp;lt;"},
      {Json(nullptr), ""},
      {Json(false), ""},
      {Json(0), ""},
      {Json(""), ""},
      {Json(42), "42"},
      {Json(7.5), "7.5"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(esc(value), want) << value.dump();
}

TEST(MessageBlocks, FirstSkipsPlaceholdersInAnyCase) {
  // Five values are passed over for five different reasons before " Acer " is reached and trimmed.
  EXPECT_EQ(
      first({Json(nullptr), Json("  "), Json("N/D"), Json("None"), Json("-"), Json(" Acer ")}),
      "Acer");
  EXPECT_EQ(first({Json("null"), Json("n/d")}), "—");
  EXPECT_EQ(first({}, ""), "");
  EXPECT_EQ(first({Json(0)}), "0");  // zero is a value here, unlike for esc
}

TEST(MessageBlocks, KpiAndSpecReadPanelTextsAndRefuseDashes) {
  // GPU holds a string instead of an object, the shape of a panel without data, and must read as
  // absent rather than fail.
  const Json panels = {{"CPU",
                        {{"kpis", {{"Temperatura", " 61 °C "}, {"Uso", "—"}, {"Clock", "N/D"}}},
                         {"specs", {{"specs", {{"Modelo", "Ryzen 5"}, {"Ventoinha", "-"}}}}}}},
                       {"GPU", "painel nao criado"}};
  EXPECT_EQ(kpi(panels, "CPU", "Temperatura"), "61 °C");
  EXPECT_FALSE(kpi(panels, "CPU", "Uso"));
  EXPECT_FALSE(kpi(panels, "CPU", "Clock"));
  EXPECT_FALSE(kpi(panels, "CPU", "Falta"));
  EXPECT_FALSE(kpi(panels, "GPU", "Temperatura"));
  EXPECT_FALSE(kpi(panels, "MEMÓRIA", "Instalada"));
  EXPECT_EQ(spec(panels, "CPU", "specs", "Modelo"), "Ryzen 5");
  EXPECT_FALSE(spec(panels, "CPU", "specs", "Ventoinha"));
  EXPECT_FALSE(spec(panels, "CPU", "outra", "Modelo"));
}

TEST(MessageBlocks, CompactRowsReadDevicesAndTableRows) {
  // The first record uses the device keys and the second the table captions. The third has no
  // usable model and is dropped before the USB filter removes the fourth.
  const Json drives = Json::parse(R"([
    {"model": "Samsung SSD 980 1TB", "device_type": "SSD", "interface": "NVMe", "capacity_gb": 931.5,
     "health_remaining_percent": 0, "temperature_c": 41.5, "power_on_hours": 1234.9},
    {"Modelo": "ST1000LM035", "Tipo": "HDD", "Capacidade": "1 TB", "Endur.": "N/D", "Temp.": "0 °C"},
    {"name": ""},
    {"model": "Cruzer Blade", "interface": "USB"}])");
  const auto rows = compact_storage_rows(drives);
  ASSERT_EQ(rows.size(), 2U);  // the stick goes while an internal drive is listed
  EXPECT_EQ(rows[0].model, "Samsung SSD 980 1TB");
  EXPECT_EQ(rows[0].capacity, "932 GB");
  EXPECT_EQ(rows[0].health, "0%");  // a worn-out drive still shows its figure
  EXPECT_EQ(rows[0].temp, "42°C");  // 41.5 rounds half to even
  EXPECT_EQ(rows[1].type, "HDD");
  // "N/D" as health and "0 °C" as temperature both mean no reading, so the fields stay empty.
  EXPECT_EQ(rows[1].health, "");
  EXPECT_EQ(rows[1].temp, "");
  // With no internal drive in the list both sticks remain. The first has no type key and gets the
  // default.
  const auto sticks = compact_storage_rows(Json::parse(
      R"([{"model": "DataTraveler 3.0"}, {"model": "USB Flash Disk", "type": "Removível"}])"));
  ASSERT_EQ(sticks.size(), 2U);
  EXPECT_TRUE(sticks[0].usb);
  EXPECT_EQ(sticks[0].type, "Disco");
}

TEST(MessageBlocks, StorageLinesShowFourDrivesEscapedAndCut) {
  Json drives = Json::array();
  // Five drives against a limit of four: the blank line, the heading and four drive lines make the
  // six expected below.
  for (int i = 1; i <= 5; ++i) {
    drives.push_back({{"model", "Disk <" + std::to_string(i) + "> & Co"},
                      {"device_type", "SSD"},
                      {"capacity_gb", 512},
                      {"interface", "SATA"},
                      {"health_percent", 88},
                      {"temperature_c", 35},
                      {"power_on_hours", "1500.7"}});
  }
  // Long enough to force a cut. "• <b>SSD</b> " takes 13 code points, so 147 of the 200 letters
  // fit in 160 and everything after the model is lost.
  drives[0]["model"] = std::string(200, 'M');
  const auto lines = storage_lines(drives, nullptr, "CPU", false);
  ASSERT_EQ(lines.size(), 6U);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "<b>Armazenamento</b>");
  EXPECT_EQ(common::codepoint_count(lines[2]), 160U);
  // The second drive is short enough to show every part in order, with the hours text "1500.7"
  // truncated and the name's brackets and ampersand escaped.
  EXPECT_EQ(lines[3],
            "• <b>SSD</b> Disk &lt;2&gt; &amp; Co · 512 GB · SATA · saúde 88% · 35°C · 1500 h");
}

TEST(MessageBlocks, StorageLinesWithoutDrives) {
  const std::vector<std::string> loading = {"", "<b>Armazenamento</b>",
                                            "• (ainda carregando SMART / unidades…)"};
  // The loading line appears for a storage word in the test name, in either case, or through
  // force; the last call has neither and gives nothing.
  EXPECT_EQ(storage_lines(Json::array(), nullptr, "ARMAZENAMENTO", false), loading);
  EXPECT_EQ(storage_lines(Json::array(), nullptr, "teste nvme", false), loading);
  EXPECT_EQ(storage_lines(Json::array(), nullptr, "CPU + GPU", true), loading);
  EXPECT_TRUE(storage_lines(Json::array(), nullptr, "CPU + GPU", false).empty());
}

TEST(MessageBlocks, StorageLinesFallBackToTheStoragePanelDetails) {
  // The disk table exists but has no rows, which sends the lookup on to the details grid. The
  // endurance caption is written with the U+2212 minus sign.
  const Json panels = {
      {"ARMAZENAMENTO",
       {{"trees", {{"disk_table", {{"columns", Json::array()}, {"rows", Json::array()}}}}},
        {"specs",
         {{"details",
           {{"Modelo", "KINGSTON SNV2S500G"},
            {"Protocolo", "NVMe"},
            {"Endurance restante (100−% Used)", "99%"},
            {"Temperatura", "N/D"},
            {"Horas ligado", "310"}}}}}}}};
  const auto lines = storage_lines(Json::array(), &panels, "", false);
  ASSERT_EQ(lines.size(), 3U);
  // The "N/D" temperature disappears along with its separator, and no capacity shows because the
  // grid supplies none.
  EXPECT_EQ(lines[2], "• <b>NVMe</b> KINGSTON SNV2S500G · NVMe · saúde 99% · 310 h");
}

TEST(MessageBlocks, OperatorLinesFromSourceElseProfileElseNothing) {
  TempDir dir;
  // Passing the folders explicitly keeps the test away from the settings of the account that runs
  // it.
  const SettingsFolders where{.app_dir = dir / "app", .user_dir = dir / "user"};
  // Must run before the profile is written below, since it expects neither source to have a value.
  EXPECT_TRUE(operator_lines(Json::object(), where).empty());
  const std::vector<std::string> want = {"", "<b>Operador</b>", "• Nome: Zé &amp; Filhos",
                                         "• E-mail: <code>ze@oficina.com</code>"};
  EXPECT_EQ(
      operator_lines({{"operator_name", " Zé & Filhos "}, {"email", "ze@oficina.com"}}, where),
      want);
  // The profile has no display name, so the workshop name stands in for it, and the e-mail is
  // expected in lower case although it is stored with capitals.
  orvo::testing::write_text(where.user_dir / "user_profile.json",
                            R"({"workshop_name": "Oficina Sul", "email": "Sul@Oficina.com"})");
  EXPECT_EQ(operator_lines(Json::object(), where),
            (std::vector<std::string>{"", "<b>Operador</b>", "• Nome: Oficina Sul",
                                      "• E-mail: <code>sul@oficina.com</code>"}));
}

TEST(MessageBlocks, MachineBlock) {
  // The serial "N/D" removes its line, while the empty "bios" gives way to "bios_version".
  const Json identity = {
      {"manufacturer", "ASUSTeK"}, {"model", "TUF <A15>"}, {"serial", "N/D"},
      {"hostname", "PC-1"},        {"bios", ""},           {"bios_version", "FA506"}};
  EXPECT_EQ(
      machine_block(identity, {{"workshop_label", "Loja 2"}}),
      (std::vector<std::string>{"<b>Máquina</b>", "• ASUSTeK · <b>TUF &lt;A15&gt;</b>",
                                "• Host: PC-1", "• BIOS: FA506", "• Oficina: <b>Loja 2</b>"}));
  // With nothing known, the heading and the maker and model line remain, showing dashes.
  EXPECT_EQ(machine_block(Json::object(), Json::object()),
            (std::vector<std::string>{"<b>Máquina</b>", "• — · <b>—</b>"}));
}

}  // namespace
}  // namespace orvo::delivery
