#include <gtest/gtest.h>

#include "common/text.h"
#include "delivery/dump_delivery.h"
#include "testing/test_util.h"

namespace orvo::delivery {
namespace {

namespace fs = std::filesystem;
using common::Json;
using orvo::testing::TempDir;

const fs::path kDump =
    fs::path(ORVO_TESTDATA) / "dump" / "LENOVO_IdeaPad_3_15IIL05_81JN_20240501_140322";

class DumpCaption : public ::testing::Test {
 protected:
  // No workshop profile: the operator comes from the identity alone.
  TempDir dir_;
  SettingsFolders where_{.app_dir = dir_ / "app", .user_dir = dir_ / "user"};
};

TEST_F(DumpCaption, RecordedDumpGivesTheFullCaption) {
  const std::string want =
      "<b>Orvo Vantrex · DUMP</b>\n"
      "🕐 <b>01/05/2024 14:03</b>\n"
      "\n"
      "<b>Máquina</b>\n"
      "• LENOVO · <b>IdeaPad 3 15IIL05</b>\n"
      "• Serial: <code>PF2ABCDE</code>\n"
      "• BIOS: EMCN41WW\n"
      "• Host: OFICINA-PC03\n"
      "• SKU: LENOVO_MT_81JN_BU_idea_FM_IdeaPad 3 15IIL05\n"
      "\n"
      "<b>Operador</b>\n"
      "• Nome: Rafa\n"
      "• E-mail: <code>bancada@oficina.com.br</code>\n"
      "\n"
      "<b>Hardware</b>\n"
      "• CPU: Intel(R) Core(TM) i5-1035G1 CPU @ 1.00GHz · 52 °C\n"
      "• RAM: 8 GB DDR4 2666 MT/s · 2 módulos\n"
      "• GPU: Intel(R) UHD Graphics\n"
      "\n"
      "<b>Armazenamento</b>\n"
      "• <b>SSD</b> WDC PC SN530 SDBPNPZ-256G-1014 · 256 GB · NVMe · saúde 97% · 38 °C\n"
      "• Bateria: saúde 87%\n"
      "\n"
      "<b>Sensores / OEM</b>\n"
      "• Fans lidos: <b>0</b>\n"
      "• OEM: Lenovo Gamezone · sem EC RPM\n"
      "• Fonte: LibreHardwareMonitor (embutido) + Lenovo WMI + Lenovo+ACPI\n"
      "• Admin: sim\n"
      "\n"
      "📎 <code>LENOVO_IdeaPad_3_15IIL05_81JN_20240501_140322</code>";
  EXPECT_EQ(format_dump_caption(kDump, Json::object(), where_), want);
}

TEST_F(DumpCaption, GivenIdentityWinsAndIsEscaped) {
  const std::string caption = format_dump_caption(
      kDump, {{"manufacturer", "Lenovo & Filhos"}, {"hostname", "<bancada>"}}, where_);
  EXPECT_NE(caption.find("• Lenovo &amp; Filhos · <b>IdeaPad 3 15IIL05</b>\n"), std::string::npos);
  EXPECT_NE(caption.find("• Host: &lt;bancada&gt;\n"), std::string::npos);
}

TEST_F(DumpCaption, FolderWithoutBundle) {
  const fs::path folder = dir_ / "Acer_Nitro_20240101_000000";
  fs::create_directories(folder);
  orvo::testing::write_text(folder / "capture.json", "[1, 2]");
  EXPECT_EQ(load_dump_bundle(folder), Json::object());
  EXPECT_EQ(load_dump_bundle(dir_ / "nada"), Json::object());
  EXPECT_EQ(format_dump_caption(folder, Json::object(), where_),
            "<b>Orvo Vantrex · DUMP</b>\n🕐 <b>agora</b>\n\n<b>Máquina</b>\n"
            "• — · <b>Acer_Nitro_20240101_000000</b>\n\n<b>Hardware</b>\n\n"
            "<b>Armazenamento</b>\n• (ainda carregando SMART / unidades…)\n\n"
            "<b>Sensores / OEM</b>\n\n📎 <code>Acer_Nitro_20240101_000000</code>");
}

TEST_F(DumpCaption, TimeTextsThatDoNotSplitStayAsTheyAre) {
  const fs::path folder = dir_ / "x";
  for (const auto& [stamp, shown] :
       std::vector<std::pair<std::string, std::string>>{{"2024-05-01T14:03:22", "01/05/2024 14:03"},
                                                        {"01/05/2024T14:03", "01/05/2024T14:03"},
                                                        {"ontem", "ontem"}}) {
    orvo::testing::write_text(folder / "capture.json", Json({{"generated_at", stamp}}).dump());
    EXPECT_NE(format_dump_caption(folder, Json::object(), where_).find("🕐 <b>" + shown + "</b>"),
              std::string::npos)
        << stamp;
  }
}

TEST_F(DumpCaption, LongCaptionIsCutTo997CharactersAndAnEllipsis) {
  const fs::path folder = dir_ / "longo";
  orvo::testing::write_text(
      folder / "capture.json",
      Json({{"ui_panels",
             {{"CPU", {{"specs", {{"specs", {{"Ventoinha", std::string(90, 'f')}}}}}}},
              {"MEMÓRIA", {{"meta", std::string(300, 'r')}}}}},
            {"identity",
             {{"system_sku", std::string(300, 's')},
              {"bios", std::string(400, 'b')},
              {"hostname", std::string(300, 'h')}}}})
          .dump());
  const std::string caption = format_dump_caption(folder, Json::object(), where_);
  EXPECT_EQ(common::codepoint_count(caption), 998U);
  EXPECT_TRUE(caption.ends_with("…"));
}

TEST_F(DumpCaption, EmailTextIsThePlainCaptionAndTheAttachmentName) {
  const DumpEmailText mail = format_dump_email_body(kDump, {{"manufacturer", "A&B <Lda>"}}, where_);
  EXPECT_EQ(mail.subject, "[Orvo Vantrex DUMP] A&B <Lda> 81JN");
  EXPECT_TRUE(
      mail.body.starts_with("Orvo Vantrex · DUMP\n🕐 01/05/2024 14:03\n\nMáquina\n"
                            "• A&B <Lda> · IdeaPad 3 15IIL05\n• Serial: PF2ABCDE\n"));
  EXPECT_TRUE(
      mail.body.ends_with("LENOVO_IdeaPad_3_15IIL05_81JN_20240501_140322\n\n"
                          "Anexo: LENOVO_IdeaPad_3_15IIL05_81JN_20240501_140322.zip\n"));
  EXPECT_EQ(mail.body.find("<b>"), std::string::npos);
}

}  // namespace
}  // namespace orvo::delivery
