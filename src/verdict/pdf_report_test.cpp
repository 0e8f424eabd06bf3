#include "verdict/pdf_report.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/process.h"
#include "testing/test_util.h"

namespace orvo::verdict {
namespace {

namespace fs = std::filesystem;
using detail::s;
using detail::stamp_of;
using testing::TempDir;

Json load(const std::string& name) {
  std::ifstream in(std::string(ORVO_TESTDATA) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  auto j = common::parse_json(text.str());
  EXPECT_TRUE(j) << name;
  return j.value_or(Json());
}

std::string tool(const std::vector<std::string>& argv) {
  const auto r = platform::run_process(argv);
  EXPECT_TRUE(r.ok()) << argv[0] << ": " << r.error << r.err;
  return r.out;
}

// The text of the sheet (one page, or all with page 0) as pdftotext reads it, in UTF-8; in
// layout mode, so a line that ends in a dash is not joined to the next one.
std::string pdf_text(const fs::path& pdf, int page = 0) {
  std::vector<std::string> argv = {"pdftotext", "-layout", "-enc", "UTF-8"};
  if (page > 0) {
    for (const char* flag : {"-f", "-l"}) {
      argv.push_back(flag);
      argv.push_back(std::to_string(page));
    }
  }
  argv.push_back(pdf.string());
  argv.push_back("-");
  return tool(argv);
}

// Runs of white space as one blank, so the comparison does not depend on how the tool spaces
// words.
std::string squash(std::string_view text) {
  std::string out;
  bool blank = false;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r') {
      blank = !out.empty();
    } else {
      if (blank) out += ' ';
      blank = false;
      out += c;
    }
  }
  return out;
}

// The non-empty lines of the text, each squashed.
std::vector<std::string> text_lines(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& line : common::split_lines(text)) {
    std::string l = squash(line);
    if (!l.empty()) out.push_back(l);
  }
  return out;
}

std::string pdfinfo_value(const fs::path& pdf, std::string_view key) {
  for (const auto& line : common::split_lines(tool({"pdfinfo", pdf.string()}))) {
    if (line.rfind(std::string(key) + ":", 0) == 0)
      return common::trim(line.substr(key.size() + 1));
  }
  return {};
}

// The colour of one pixel of the first page rendered at 72 dpi, at a point given in millimetres.
std::array<int, 3> pixel_at(const fs::path& pdf, double x_mm, double y_mm) {
  const fs::path prefix = pdf.parent_path() / "pixels";
  tool(
      {"pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-singlefile", pdf.string(), prefix.string()});
  std::ifstream in(prefix.string() + ".ppm", std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  in.get();
  EXPECT_EQ(magic, "P6");
  std::vector<unsigned char> data(static_cast<std::size_t>(width) * height * 3);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  const int px = static_cast<int>(x_mm / 25.4 * 72), py = static_cast<int>(y_mm / 25.4 * 72);
  const std::size_t at = (static_cast<std::size_t>(py) * width + px) * 3;
  fs::remove(prefix.string() + ".ppm");
  return {data[at], data[at + 1], data[at + 2]};
}

// Keeps a picture of a page in the build tree, to be looked at by a person.
void keep_png(const fs::path& pdf, int page, const std::string& name) {
  const fs::path dir = fs::path(ORVO_BUILD_DIR) / "test_artefacts";
  fs::create_directories(dir);
  const std::string p = std::to_string(page);
  tool({"pdftoppm", "-png", "-r", "110", "-f", p, "-l", p, "-singlefile", pdf.string(),
        (dir / name).string()});
  EXPECT_GT(fs::file_size(dir / (name + ".png")), 10000u);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void expect_all(const std::string& text, const std::vector<std::string>& wanted) {
  const std::string flat = squash(text);
  for (const auto& w : wanted) EXPECT_NE(flat.find(w), std::string::npos) << "missing: " << w;
}

std::string now_stamp(const char* format) {
  return fmt::format(fmt::runtime(format), fmt::localtime(std::time(nullptr)));
}

TEST(LaudoText, ValuesAsTheSheetPrintsThem) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(), "-"},
      {Json(""), "-"},
      {Json("   "), "-"},
      {Json("None"), "-"},
      {Json(" NULL "), "-"},
      {Json("n/d"), "-"},
      {Json(3), "3"},
      {Json(32.0), "32.0"},
      {Json(7.42), "7.42"},
      {Json("  Temperatura registrada: 71 °C.  "), "Temperatura registrada: 71 C."},
      {Json("Pico 90° · limite ≥ 88 — corte ≤ 95 – ok"),
       "Pico 90C - limite >= 88 - corte <= 95 - ok"},
      {Json("escrito≠lido 2×"), "escrito!=lido 2x"},
      {Json("CPU → RAM −5"), "CPU ? RAM ?5"},
      {Json("áàâã éê í óôõ úü ç ÁÀÂÃ ÉÊ Í ÓÔÕ ÚÜ Ç"), "aaaa ee i ooo uu c AAAA EE I OOO UU C"},
      {Json("ß è ñ Ñ ® ± 12 €"), "ß è ñ Ñ ® ± 12 ?"},
      {Json("a\u0085b\u009f"), "a?b?"},
      {Json("bad \xFF byte"), "bad ? byte"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(s(value), text) << common::dump(value);
  EXPECT_EQ(s(Json(), "N/D"), "N/D");
  EXPECT_EQ(s("", "SSD"), "SSD");
  EXPECT_EQ(s(std::string("null"), "0"), "0");
}

TEST(LaudoText, FileStampsFromGeneratedAt) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"2024-06-10T11:20:33", "20240610_112033"},
      {"2024-06-10T11:20:33Z", "20240610_112033"},
      {" 2024-06-10 11:20:33.123456 ", "20240610_112033"},
      {"2024-06-10T11:20:33+03:00", "20240610_112033"},
      {"2024-06-10T11:20", "20240610_112000"},
      {"2024-06-10", "20240610_000000"},
      {"2024-02-29T00:00:00", "20240229_000000"},
      {"2023-02-29T00:00:00", std::nullopt},
      {"2024-04-31T00:00:00", std::nullopt},
      {"2024-06-10T24:00:00", std::nullopt},
      {"2024-06-10T11:20:33 extra", std::nullopt},
      {"2024-06-10T11:20:33.", std::nullopt},
      {"10/06/2024 11:20", std::nullopt},
      {"ontem", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, stamp] : cases) EXPECT_EQ(stamp_of(text), stamp) << text;
}

// A realistic Completo report whose evidence fills more than the first page.
TEST(LaudoPdf, CompletoReportContinuesOnASecondPage) {
  TempDir dir;
  Json report = load("findings/completo_pass.json");
  const auto path = generate_laudo_pdf(report, dir / "reports" / "sub");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dir / "reports" / "sub" / "laudo_20240610_112033.pdf");
  EXPECT_EQ(names_in(dir / "reports" / "sub"),
            (std::vector<std::string>{"laudo_20240610_112033.pdf"}));
  EXPECT_EQ(pdfinfo_value(*path, "Pages"), "2");
  EXPECT_EQ(pdfinfo_value(*path, "Page size"), "595.276 x 841.89 pts (A4)");
  keep_png(*path, 1, "laudo_completo_p1");
  keep_png(*path, 2, "laudo_completo_p2");

  expect_all(pdf_text(*path, 1),
             {
                 "Orvo Vantrex",
                 "Laudo de diagnostico de oficina",
                 "Gerado em 2024-06-10T11:20:33",
                 "PASS | COMPLETO | 1850.0 s",
                 "MAQUINA",
                 "Hostname -",
                 "RAM N/D (modulos desconhecidos)",
                 "VEREDICTO Completo: CPU ? RAM ? GPU ? Disco sem falha dura neste ciclo.",
                 "VEREDICTO POR BLOCO (CPU -> RAM -> GPU -> DISCO)",
                 "CPU: PASS Etapa CPU concluida sem falha dura",
                 "RAM: PASS Sem divergencia escrito!=lido - cobertura 61%",
                 "DISCO: PASS Verify OK - SMART estavel",
                 "ARMAZENAMENTO (SMART) NVMe 1TB",
                 "SMART PASS | saude 20% | erros midia 0 | temp 71 C",
                 "Benchmark: write - MB/s | read - MB/s | verify OK",
                 "EVIDENCIA POR SUBSISTEMA SSD / armazenamento",
                 "[WARNING] Armazenamento quente - NVMe 1TB Temperatura registrada: 71 C.",
                 "CPU / termica [WARNING] Throttling relacionado a alimentacao",
             });
  // The evidence goes on where the first page broke off, and the sheet ends there.
  const std::string second = pdf_text(*path, 2);
  expect_all(second, {
                         "Memoria RAM [OK] RAM sem falha de padrao neste ciclo",
                         "Energia / bateria",
                         "[WARNING] Bateria desgastada Desgaste estimado em 34.2%.",
                         "ACAO SUGERIDA",
                         "Documento gerado pelo Orvo Vantrex. Evidencia automatica - confirme "
                         "no hardware antes de troca de pecas.",
                     });
  EXPECT_EQ(squash(pdf_text(*path, 1)).find("Documento gerado"), std::string::npos);
  // Nothing of the Portuguese accents or the program's symbols reaches the page.
  for (const char* raw : {"°", "≠", "·", "—", "ç", "ã", "é"}) {
    EXPECT_EQ(pdf_text(*path).find(raw), std::string::npos) << raw;
  }
}

TEST(LaudoPdf, AccentsAndSymbolsInLatin1AndFindingsUsedAsGiven) {
  TempDir dir;
  Json report = load("laudo/accents.json");
  const auto path = generate_laudo_pdf(report, dir.path());
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "laudo_20240305_080910.pdf");
  EXPECT_EQ(pdfinfo_value(*path, "Pages"), "1");
  EXPECT_EQ(pdfinfo_value(*path, "Page size"), "595.276 x 841.89 pts (A4)");
  keep_png(*path, 1, "laudo_gpu_fail");
  expect_all(pdf_text(*path),
             {
                 "FAIL | GPU | 612.2 s",
                 "Hostname OFICINA-JOAO",
                 "Fabricante Positivo Informatica",
                 "Modelo Maquina Ñandu",
                 "Serial SN-123",
                 "BIOS BIOS 1.2 - 2023",
                 "SO Windows 11 Pro",
                 "CPU Intel® Core? i7-12700",
                 "Nucleos 12C / 20T",
                 "RAM 31.9 GB (2/4 slots)",
                 "GPU GeForce RTX 3060 Ti",
                 "VRAM 8.0 GB",
                 "VEREDICTO GPU: MATS detectou 3 erros de VRAM",
                 "GPU / VRAM [CRITICAL] Erros na VRAM escrito!=lido em R00_A1 - 3 erro(s)",
                 "[WARNING] Temperatura da GPU Pico 91 C >= 90C",
                 "Observacoes (nao sao o alvo deste teste) Geral",
                 "[INFO] Nota ? proxima: Preco 12 ? - ?5 ± 1 - ß è ñ ?",
                 "Varredura VRAM: escrito!=lido - suspeita forte de memoria da placa.",
             });
  // The findings the report carries are printed as they are: none was built from the report.
  EXPECT_FALSE(report.contains("fault_locus"));
}

TEST(LaudoPdf, FindingsAreBuiltWhenTheReportHasNone) {
  for (const bool empty_list : {false, true}) {
    TempDir dir;
    Json report = load("findings/gpu_vram_fail.json");
    report.erase("findings");
    if (empty_list) report["findings"] = Json::array();
    const auto path = generate_laudo_pdf(report, dir.path());
    ASSERT_TRUE(path);
    const std::string text = pdf_text(*path);
    expect_all(text, {"[CRITICAL] Suspeita principal: VRAM / GPU (alta)",
                      "[CRITICAL] Erros na VRAM", "[WARNING] Alocacao VRAM reduzida"});
    // Five findings of the tested domain at most: the sixth is left out.
    EXPECT_EQ(text.find("Limite termico GPU atingido"), std::string::npos);
    EXPECT_TRUE(report.contains("fault_locus")) << empty_list;
  }
}

TEST(LaudoPdf, MissingStagesAndDriveValues) {
  TempDir dir;
  Json report = load("laudo/completo_gaps.json");
  const auto path = generate_laudo_pdf(report, dir.path());
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "laudo_20240701_235958.pdf");
  const std::string text = pdf_text(*path);
  const auto lines = text_lines(text);
  auto after = [&](const std::string& line) -> std::string {
    const auto it = std::find(lines.begin(), lines.end(), line);
    if (it == lines.end() || it + 1 == lines.end()) return "(no " + line + ")";
    return *(it + 1);
  };
  EXPECT_EQ(after("CPU: PASS"), "RAM: FAIL");
  EXPECT_EQ(after("RAM: FAIL"), "Divergencia escrito!=lido no padrao Xadrez");
  EXPECT_EQ(after("Divergencia escrito!=lido no padrao Xadrez"), "GPU: PENDING");
  EXPECT_EQ(after("GPU: PENDING"), "DISCO: PENDING");
  EXPECT_EQ(after("SSD"), "SMART FAIL | saude - | erros midia 0 | temp -");
  EXPECT_EQ(after("HD 1TB"), "SMART PASS | saude 88% | erros midia 3 | temp 38 C");
  EXPECT_EQ(after("Terceiro disco"), "SMART - | saude - | erros midia 0 | temp -");
  EXPECT_EQ(after("Quarto disco"), "SMART - | saude - | erros midia 0 | temp -");
  EXPECT_EQ(text.find("Quinto disco"), std::string::npos);
  expect_all(text, {"FAIL | COMPLETO | -", "Completo: falha em RAM. Veredicto por bloco abaixo.",
                    "Benchmark: write 512.3 MB/s | read 2100 MB/s | verify FALHOU",
                    "RAM: teste modulo a modulo, desative XMP/EXPO"});
}

TEST(LaudoPdf, VerdictBarColourFollowsTheResult) {
  const std::vector<std::pair<std::string, std::array<int, 3>>> cases = {
      {"PASS", {22, 163, 74}},    {"FAIL", {220, 38, 38}},      {"INCONCLUSIVE", {202, 138, 4}},
      {"aborted", {202, 138, 4}}, {"CANCELLED", {37, 99, 235}}, {"", {37, 99, 235}},
  };
  for (const auto& [result, rgb] : cases) {
    TempDir dir;
    Json report = {{"generated_at", "2024-06-10T11:20:33"}, {"test", "CPU"}, {"result", result}};
    const auto path = generate_laudo_pdf(report, dir.path());
    ASSERT_TRUE(path) << result;
    // Right end of the bar, clear of its text: 14 + 10 + 6 + 6 + 2 mm down, 12 mm high.
    const auto px = pixel_at(*path, 190, 44);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], rgb[c], 2) << result << " channel " << c;
  }
  TempDir dir;
  Json report = {{"test", "CPU"}};
  const auto path = generate_laudo_pdf(report, dir.path());
  ASSERT_TRUE(path);
  expect_all(pdf_text(*path), {"N/D | CPU | -"});
}

TEST(LaudoPdf, WithoutGeneratedAtTheLocalTimeNowIsUsed) {
  for (const char* generated : {"", "ontem"}) {
    TempDir dir;
    Json report = {{"test", "MEMÓRIA"}, {"result", "PASS"}};
    if (*generated) report["generated_at"] = generated;
    const std::string before = now_stamp("{:%Y%m%d_%H%M%S}");
    const std::string before_iso = now_stamp("{:%Y-%m-%dT%H:%M:%S}");
    const auto path = generate_laudo_pdf(report, dir.path());
    const std::string after = now_stamp("{:%Y%m%d_%H%M%S}");
    const std::string after_iso = now_stamp("{:%Y-%m-%dT%H:%M:%S}");
    ASSERT_TRUE(path);
    const std::string name = path->filename().string();
    ASSERT_EQ(name.size(), std::string("laudo_20240610_112033.pdf").size()) << name;
    const std::string stamp = name.substr(6, 15);
    EXPECT_TRUE(before <= stamp && stamp <= after) << stamp;

    const std::string text = squash(pdf_text(*path));
    const auto at = text.find("Gerado em ");
    ASSERT_NE(at, std::string::npos);
    const std::string shown = text.substr(at + 10, *generated ? 5 : 19);
    if (*generated) {
      EXPECT_EQ(shown, "ontem");
    } else {
      EXPECT_TRUE(before_iso <= shown && shown <= after_iso) << shown;
    }
  }
}

TEST(LaudoPdf, AFolderThatCannotBeWrittenGivesNoFile) {
  TempDir dir;
  Json report = load("findings/completo_pass.json");
  testing::write_text(dir / "blocker", "a file where the folder should be");
  std::optional<fs::path> path;
  EXPECT_NO_THROW(path = generate_laudo_pdf(report, dir / "blocker" / "reports"));
  EXPECT_FALSE(path);

  // The file's own name is taken by a folder: the rename fails and no temporary file stays.
  fs::create_directories(dir / "out" / "laudo_20240610_112033.pdf");
  EXPECT_NO_THROW(path = generate_laudo_pdf(report, dir / "out"));
  EXPECT_FALSE(path);
  EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"laudo_20240610_112033.pdf"}));
  EXPECT_TRUE(fs::is_directory(dir / "out" / "laudo_20240610_112033.pdf"));

  EXPECT_THROW(detail::write_laudo_pdf(report, dir / "blocker" / "x.pdf"), std::runtime_error);
}

TEST(LaudoPdf, ReportsOfTheWrongShapeNeverThrow) {
  const std::vector<std::string> reports = {
      "null",
      "[1, 2]",
      R"("texto")",
      R"({"result": 5, "test": ["x"], "generated_at": 20240610, "elapsed_seconds": "abc",
          "identity": "x", "inventory": {"cpu": "x", "memory": {"total_gb": {"a": 1}},
          "gpu": {"name": null, "vram_mb": "8192"}}, "stage_results": [1],
          "storage": "x", "storage_benchmark": [], "findings": "x", "errors": {"a": 1},
          "samples": [null, 1], "fault_locus": 3})",
      R"({"test": "COMPLETO", "stage_results": {"CPU": "pass", "RAM": {"status": 1}},
          "storage": [{"model": {"x": 1}, "smart_passed": "yes", "temperature_c": null}],
          "findings": [null, {"severity": 2, "title": null}, {}]})",
  };
  for (const auto& text : reports) {
    TempDir dir;
    Json report = Json::parse(text);
    std::optional<fs::path> path;
    EXPECT_NO_THROW(path = generate_laudo_pdf(report, dir.path())) << text;
    ASSERT_TRUE(path) << text;
    EXPECT_EQ(pdfinfo_value(*path, "Pages"), "1") << text;
  }
}

}  // namespace
}  // namespace orvo::verdict
