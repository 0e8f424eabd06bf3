/*
 * Exercises the parts of the workshop dump that turn records into text, plus the making of its
 * root folder. Except for the folder test, which works in temporary directories on the real file
 * system, the tests run tables of inputs through one function and compare the whole string. The
 * folder name is built on top of the token rule, so a change in safe_token shows up in both of the
 * first two tests. Expected texts are exact down to blank lines and separators, so a wording
 * change must be made here too.
 */
#include "window/handoff/workshop_dump.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "testing/test_util.h"

namespace orvo::window {
namespace {

namespace fs = std::filesystem;
using common::Json;

// Takes calendar values and stores them the way std::tm counts, years from 1900 and months from 0:
// at(2024, 5, 1, ...) holds tm_year 124 and tm_mon 4, which must come out again as 20240501.
// Weekday, day of year and the daylight flag stay zero.
std::tm at(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return t;
}

// The value is Json so that null and the number 15 go through the same table as texts. "  / -- "
// shows the order of steps: trimmed to "/ --", folded to "_--", then stripped to "--", since "-"
// is kept. " //__// " folds to underscores alone, so nothing is left and the fallback applies.
// "ABCDEFGHIJK L" is 13 characters once folded, and the cut to 12 comes after the stripping.
TEST(SafeToken, KeepsLettersAndDigitsOfAnyScriptAndFoldsTheRest) {
  const std::string fifty(50, 'a');
  const struct {
    Json value;
    std::size_t limit;
    std::string token;
  } cases[] = {
      {"N/D", 16, "N_D"},
      {"", 16, "notebook"},
      {nullptr, 16, "notebook"},
      {"  / -- ", 16, "--"},
      {" //__// ", 16, "notebook"},
      {"  Lenovo  Legion/5 Pro  ", 36, "Lenovo_Legion_5_Pro"},
      {"Açaí-Ñ 東芝 ٣", 36, "Açaí-Ñ_東芝_٣"},
      {"__a__b__", 36, "a_b"},
      {fifty, 36, std::string(36, 'a')},
      {"ABCDEFGHIJK L", 12, "ABCDEFGHIJK_"},  // the cut may leave a trailing "_"
      {15, 12, "15"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::safe_token(c.value, c.limit), c.token) << c.value.dump();
  }
}

TEST(DumpFolderName, MakerModelAndTypeTokens) {
  const std::tm t = at(2024, 5, 1, 14, 3, 22);
  const std::string long_model = "Modelo de exemplo com nome bem comprido para cortar";
  // Guards the last case: the model must be longer than the 36 characters its token keeps, or the
  // cut would go untested.
  ASSERT_EQ(common::codepoint_count(long_model), 51u);
  const struct {
    Json identity, summary;
    std::string name;
  } cases[] = {
      // The identity wins; "N/D" is a value of its own.
      {{{"manufacturer", "N/D"}, {"model", "81JN"}},
       {{"manufacturer", "LENOVO"}},
       "N_D_81JN_20240501_140322"},
      {Json::object(), Json::object(), "notebook_notebook_20240501_140322"},
      // A marketing name from the SKU; the type follows when the model token lacks it.
      {{{"manufacturer", "ACER"}, {"model", "AN515-58"}},
       {{"system_sku", "ABC_FM_Model X 15"}},
       "ACER_Model_X_15_AN515-58_20240501_140322"},
      {{{"manufacturer", "LENOVO"}, {"model", "81JN"}},
       {{"marketing_name", "IdeaPad 3 15IIL05 81jn"}},
       "LENOVO_IdeaPad_3_15IIL05_81jn_20240501_140322"},
      {{{"manufacturer", "LENOVO"}, {"model", "81JN"}},
       {{"marketing_name", " "}, {"model", "x"}},
       "LENOVO_81JN_20240501_140322"},
      {{{"manufacturer", "Dell Inc."}, {"model", long_model}},
       Json::object(),
       "Dell_Inc_Modelo_de_exemplo_com_nome_bem_compr_20240501_140322"},
  };
  // "ABC_FM_Model X 15" yields the marketing name after "_FM_", and the type AN515-58 is appended
  // because that token lacks it. "81jn" already covers the type 81JN, so case does not count
  // there. A blank marketing name falls back to the identity's model.
  for (const auto& c : cases) {
    EXPECT_EQ(dump_folder_name(c.identity, c.summary, t), c.name) << c.identity.dump();
  }
}

TEST(FormatUiTxt, RecordsInOrderWithTheirTextsAndPlainTextsLeftOut) {
  const Json panels = Json::parse(R"({
    "_snapshot_error": "sem leitura",
    "CPU": {"panel": "CPU", "kpis": {"Temperatura": "61 °C"},
            "specs": {"specs": {"Modelo": "Ryzen 5", "Ventoinha": "N/D"}},
            "trees": {"disk_table": {"columns": ["Modelo", "Temp."],
                                     "rows": [{"Modelo": "WD", "Temp.": 38}, "x"]}},
            "meta": "pronto", "hint": "", "update_live_error": "boom"},
    "BATERIA": {"panel": "BATERIA", "skipped": "sem bateria"},
    "GPU": {"panel": "GPU", "error": "painel nao criado"}
  })");
  // Panels keep their input order, while inside a panel meta comes first wherever it stood in the
  // JSON. The row "x" is dropped because it is not an object, and a skipped panel leaves just its
  // heading.
  EXPECT_EQ(format_ui_txt(panels),
            "=== UI PANELS (texto) ===\n"
            "\n"
            "[CPU]\n"
            "  meta: pronto\n"
            "  KPIs:\n"
            "    Temperatura: 61 °C\n"
            "  Specs (specs):\n"
            "    Modelo: Ryzen 5\n"
            "    Ventoinha: N/D\n"
            "  Tree (disk_table):\n"
            "    - Modelo=WD | Temp.=38\n"
            "\n"
            "[BATERIA]\n"
            "\n"
            "[GPU]\n"
            "  error: painel nao criado\n");
}

TEST(DumpsRoot, IsMadeAndRefusesALinkOrAFile) {
  orvo::testing::TempDir dir;
  EXPECT_EQ(dumps_root(dir.path()), dir.path() / "DUMPS");
  EXPECT_TRUE(fs::is_directory(dir.path() / "DUMPS"));

  // The link points at a real folder, so a check that follows links would accept it; the link
  // itself has to be noticed.
  orvo::testing::TempDir elsewhere;
  fs::create_directories(dir.path() / "b");
  fs::create_directory_symlink(elsewhere.path(), dir.path() / "b" / "DUMPS");
  EXPECT_THROW(dumps_root(dir.path() / "b"), std::runtime_error);
  orvo::testing::write_text(dir.path() / "c" / "DUMPS", "x");
  EXPECT_THROW(dumps_root(dir.path() / "c"), std::runtime_error);
}

// The cases fix which text wins: a skip reason, then the outcome, with an overall error replacing
// the channel parts but not the kept ZIP. With neither channel present the text is "ok" on success
// and "falha" on failure.
TEST(DumpDeliveryLine, OneLinePerOutcome) {
  using delivery::DumpDeliveryStatus;
  DumpDeliveryStatus skipped;
  skipped.skipped = "nenhum canal configurado";
  DumpDeliveryStatus both;
  both.ok = true;
  delivery::BotApiResult sent;
  sent.ok = true;
  both.telegram = delivery::DocumentSendResult{.result = sent, .attempts = 1};
  both.email = delivery::EmailSendResult{.ok = false, .error = "recusado"};
  DumpDeliveryStatus none_ok;
  none_ok.ok = true;
  // Copied from both, so the e-mail refusal carries over and the telegram member is already
  // filled, which the two lines below rely on when they reach through it.
  DumpDeliveryStatus failed = both;
  failed.ok = false;
  failed.telegram->result.ok = false;
  failed.telegram->result.error = "sem internet";
  failed.kept_zip = "/d/X_envio.zip";
  DumpDeliveryStatus error = failed;
  error.error = "sem internet / offline";
  DumpDeliveryStatus bare;
  const struct {
    DumpDeliveryStatus status;
    std::string line;
  } cases[] = {
      {skipped, "DUMPS: envio pulado — nenhum canal configurado"},
      {both, "DUMPS: enviado — Telegram OK · E-mail: recusado"},
      {none_ok, "DUMPS: enviado — ok"},
      {failed,
       "DUMPS: envio falhou — Telegram: sem internet · E-mail: recusado · ZIP local: "
       "/d/X_envio.zip"},
      {error, "DUMPS: envio falhou — sem internet / offline · ZIP local: /d/X_envio.zip"},
      {bare, "DUMPS: envio falhou — falha"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_delivery_line(c.status), c.line);
}

}  // namespace
}  // namespace orvo::window
