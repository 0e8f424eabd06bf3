// The GPU and VRAM scan evidence of the report: summary, GPU verdict, pool, profile, scan cycles
// and their fault offsets, alerts, NVIDIA telemetry, engine reports, 3D checks, driver events and
// the scan's own text files.
#include <fstream>
#include <string>
#include <system_error>

#include "common/json.h"
#include "common/text.h"
#include "verdict/html_report.h"

namespace orvo::verdict::detail {
namespace {

constexpr std::size_t FILE_BLOCK_CHARS = 12000;
constexpr std::size_t MAX_FAULT_ROWS = 40;
constexpr std::size_t TELEMETRY_ROWS = 12;

// Items joined by ", " when the value is a list; any other value as its text.
std::string joined(const Json& v) {
  if (!v.is_array()) return plain_text(v);
  std::vector<std::string> parts;
  for (const auto& item : v) parts.push_back(plain_text(item));
  return common::join(parts, ", ");
}

bool truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  return !is_blank(v);
}

std::string ok_or_fail(const Json& passed) { return truthy(passed) ? "OK" : "FALHA"; }

std::string bold_line(std::string_view label, const std::string& escaped_text) {
  return "<p><strong>" + esc_text(label) + "</strong> " + escaped_text + "</p>\n";
}

std::string table_block(std::string_view heading, const Json& rows) {
  return "<h4>" + esc_text(heading) + "</h4>\n" + render_list_table(rows);
}

const Json& non_empty_list(const Json& report, std::string_view key) {
  static const Json none = Json::array();
  const Json& v = member_of(report, key);
  return v.is_array() ? v : none;
}

Json cycle_rows(const Json& cycles) {
  Json rows = Json::array();
  for (const auto& c : cycles) {
    if (!c.is_object()) continue;
    const Json& errors = member_of(c, "total_errors");
    rows.push_back({{"Ciclo", member_of(c, "cycle")},
                    {"Tempo (s)", member_of(c, "elapsed_s")},
                    {"Duração (s)", member_of(c, "duration_s")},
                    {"Cobertura (%)", member_of(c, "coverage_percent")},
                    {"Testado (MB)", member_of(c, "tested_mb")},
                    {"Seed", member_of(c, "seed")},
                    {"Padrões", joined(member_of(c, "patterns"))},
                    {"Erros", errors.is_null() ? Json(0) : errors},
                    {"Estado", ok_or_fail(member_of(c, "passed"))}});
  }
  return rows;
}

Json fault_rows(const Json& cycles) {
  Json rows = Json::array();
  for (const auto& c : cycles) {
    const Json& faults = member_of(c, "faults");
    if (!faults.is_array()) continue;
    for (const auto& f : faults) {
      if (!f.is_object()) continue;
      if (rows.size() == MAX_FAULT_ROWS) return rows;
      rows.push_back(
          {{"Ciclo", member_of(c, "cycle")},
           {"Região", member_of(f, "region")},
           {"Buffer", member_of(f, "buffer_index")},
           {"Offset", member_of(f, "offset_bytes")},
           {"Padrão", member_of(f, "pattern")},
           {"Esperado", member_of(f, "expected")},
           {"Obtido", member_of(f, "actual")},
           {"Tipo", truthy(member_of(f, "intermittent")) ? "intermitente" : "reproduzível"}});
    }
  }
  return rows;
}

std::string allocation_block(const Json& alloc) {
  std::string out =
      bold_line("Pool VRAM:", esc(member_of(alloc, "allocated_mb")) + " MB alocados / meta " +
                                  esc(member_of(alloc, "target_mb")) + " MB (" +
                                  esc(member_of(alloc, "coverage_of_target_pct")) +
                                  "% da meta) · " + esc(member_of(alloc, "buffer_count")) +
                                  " buffer(s) · fonte " + esc(member_of(alloc, "source")));
  if (const Json& r = member_of(alloc, "reduction_reason"); !is_blank(r)) {
    out += muted("Redução: " + plain_text(r));
  }
  if (const Json& sizes = member_of(alloc, "buffer_sizes_mb"); !is_blank(sizes)) {
    out += muted("Tamanhos: " + plain_text(sizes));
  }
  return out;
}

std::string profile_block(const Json& profile) {
  std::string name = plain_text(member_of(profile, "profile"));
  if (name.empty()) name = "N/D";
  const Json& adaptive = member_of(profile, "adaptive_vram");
  const std::string mode =
      adaptive.is_null() || adaptive == true
          ? "automática"
          : "manual " + plain_text(member_of(profile, "manual_vram_percent")) + "%";
  return bold_line(
      "Perfil GPU:",
      common::html_escape(name + " · VRAM " + mode + " · janela " +
                          plain_text(member_of(profile, "mats_coverage_percent")) +
                          "% · intervalo " + plain_text(member_of(profile, "mats_interval_s")) +
                          "s · padrões " + joined(member_of(profile, "mats_patterns"))));
}

Json telemetry_rows(const Json& telemetry) {
  Json rows = Json::array();
  const std::size_t first =
      telemetry.size() > TELEMETRY_ROWS ? telemetry.size() - TELEMETRY_ROWS : 0;
  for (std::size_t i = first; i < telemetry.size(); ++i) {
    const Json& t = telemetry[i];
    if (!t.is_object()) continue;
    const Json& gen = member_of(t, "pcie_gen");
    const Json& width = member_of(t, "pcie_width");
    const std::string pcie = gen.is_null() || width.is_null()
                                 ? std::string()
                                 : "gen" + plain_text(gen) + " x" + plain_text(width);
    rows.push_back({{"Quando", member_of(t, "when")},
                    {"Clock", member_of(t, "clock_graphics_mhz")},
                    {"Mem", member_of(t, "clock_memory_mhz")},
                    {"W", member_of(t, "power_w")},
                    {"°C", member_of(t, "temp_c")},
                    {"PCIe", pcie},
                    {"Throttle", member_of(t, "throttle_reasons")},
                    {"ECC", member_of(t, "ecc")},
                    {"Retired", member_of(t, "retired_pages")}});
  }
  return rows;
}

Json engine_rows(const Json& reports) {
  Json rows = Json::array();
  for (const auto& r : reports) {
    if (!r.is_object()) continue;
    const Json& g = member_of(r, "graphics");
    rows.push_back({{"Motor", member_of(r, "engine")},
                    {"Backend", member_of(r, "backend")},
                    {"VRAM (MB)", member_of(r, "allocated_mb")},
                    {"Buffers", member_of(r, "buffer_count")},
                    {"Hold erros", member_of(r, "hold_errors")},
                    {"Frames 3D", member_of(g, "frames_completed")},
                    {"Triângulos", member_of(g, "triangles")},
                    {"CRC32", member_of(g, "crc32")},
                    {"Estado", ok_or_fail(member_of(r, "passed"))}});
  }
  return rows;
}

Json graphics_rows(const Json& results) {
  Json rows = Json::array();
  for (const auto& entry : results) {
    if (!entry.is_object()) continue;
    // The OpenCL worker sends its Hard Stress result alone, without a 3D check around it: that
    // entry is shown from the Hard Stress record, which carries the same columns it has.
    const Json& suite = member_of(entry, "hard_stress_suite");
    const bool hard_stress_only = !entry.contains("passed") && suite.is_object();
    const Json& g = hard_stress_only ? suite : entry;
    rows.push_back({{"Backend", member_of(g, "backend")},
                    {"Resolução", member_of(g, "resolution")},
                    {"Textura", member_of(g, "texture_size")},
                    {"Frames", member_of(g, "frames_completed")},
                    {"Instâncias", member_of(g, "instances")},
                    {"Triângulos", member_of(g, "triangles")},
                    {"FPS", member_of(g, "fps")},
                    {"CRC32", member_of(g, "crc32")},
                    {"Estado", ok_or_fail(member_of(g, "passed"))}});
  }
  return rows;
}

Json driver_event_rows(const Json& events) {
  Json rows = Json::array();
  for (const auto& e : events) {
    if (!e.is_object()) continue;
    rows.push_back({{"Hora", member_of(e, "time")},
                    {"Tipo", member_of(e, "kind")},
                    {"Provider", member_of(e, "provider")},
                    {"Id", member_of(e, "id")},
                    {"Mensagem", member_of(e, "message")}});
  }
  return rows;
}

Json alert_rows(const Json& alerts) {
  Json rows = Json::array();
  for (const auto& a : alerts) {
    if (!a.is_object()) continue;
    rows.push_back({{"Tipo", member_of(a, "kind")},
                    {"Mensagem", member_of(a, "message")},
                    {"Erros", member_of(a, "total_errors")},
                    {"Temp °C", member_of(a, "temp_c")}});
  }
  return rows;
}

std::string scan_files(const Json& mats, const std::filesystem::path& reports_folder) {
  std::string out;
  for (const auto& [label, key] :
       {std::pair{"Relatório MATS", "report_txt"}, std::pair{"Nanoreport", "nanoreport_txt"}}) {
    out += "<h4>" + esc_text(label) + "</h4>\n";
    const std::string path = plain_text(member_of(mats, key));
    if (path.empty()) {
      out += muted("Não gerado neste teste.");
      continue;
    }
    out += muted("Arquivo: " + path);
    if (const auto text = read_optional_file(path, reports_folder)) {
      out += "<pre class=\"file-block\">" + common::html_escape(*text) + "</pre>\n";
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> read_optional_file(const std::string& path,
                                              const std::filesystem::path& reports_folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The path comes from the report, which may have been edited or rebuilt: only files inside
  // the reports folder are embedded, so a report can never pull another local file into a
  // document that leaves the shop.
  const fs::path file =
      fs::weakly_canonical(fs::absolute(fs::path(std::u8string(path.begin(), path.end())), ec), ec);
  if (ec) return std::nullopt;
  const fs::path root = fs::weakly_canonical(fs::absolute(reports_folder, ec), ec);
  if (ec || root.empty()) return std::nullopt;
  const fs::path rel = file.lexically_relative(root);
  if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;

  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // Enough bytes for the first FILE_BLOCK_CHARS code points, whatever their length.
  std::string raw(FILE_BLOCK_CHARS * 4, '\0');
  in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  raw.resize(static_cast<std::size_t>(in.gcount()));
  return common::cut_codepoints(common::sanitize_utf8(raw), FILE_BLOCK_CHARS);
}

std::string render_mats(const Json& report, const std::filesystem::path& reports_folder) {
  std::string summary = plain_text(member_of(report, "mats_summary"));
  std::string out = bold_line("Resumo:", esc_text(summary.empty() ? "N/D" : summary));

  if (const Json& v = member_of(report, "gpu_verdict"); v.is_object() && !v.empty()) {
    std::string label = plain_text(member_of(v, "label"));
    if (label.empty()) label = plain_text(member_of(v, "verdict"));
    std::vector<std::string> reasons;
    for (const auto& r : non_empty_list(v, "reasons")) reasons.push_back(plain_text(r));
    out += bold_line("Veredito GPU:",
                     common::html_escape(label + " — " + common::join(reasons, "; ")));
  }
  if (const Json& a = member_of(report, "gpu_allocation"); a.is_object() && !a.empty()) {
    out += allocation_block(a);
  }
  if (const Json& p = member_of(report, "gpu_profile"); p.is_object() && !p.empty()) {
    out += profile_block(p);
  }
  if (const Json& cycles = non_empty_list(report, "mats_cycles"); !cycles.empty()) {
    out += table_block("Histórico de ciclos MATS", cycle_rows(cycles));
    if (const Json faults = fault_rows(cycles); !faults.empty()) {
      out += table_block("Offsets de erro", faults);
    }
  }
  if (const Json& alerts = non_empty_list(report, "gpu_alerts"); !alerts.empty()) {
    out += table_block("Alertas GPU", alert_rows(alerts));
  }
  if (const Json& t = non_empty_list(report, "gpu_telemetry"); !t.empty()) {
    out += table_block("Telemetria NVIDIA", telemetry_rows(t));
  }
  if (const Json& e = non_empty_list(report, "gpu_engine_reports"); !e.empty()) {
    out += table_block("Validação multi-API (DX12 / Vulkan)", engine_rows(e));
  }
  if (const Json& g = non_empty_list(report, "gpu_graphics"); !g.empty()) {
    out += table_block("Stress gráfico 3D verificável", graphics_rows(g));
  }
  if (const Json& w = non_empty_list(report, "gpu_windows_events"); !w.empty()) {
    out += table_block("Eventos Windows (GPU / driver)", driver_event_rows(w));
  }
  if (const Json& mats = member_of(report, "mats"); mats.is_object()) {
    out += scan_files(mats, reports_folder);
  }
  return out;
}

}  // namespace orvo::verdict::detail
