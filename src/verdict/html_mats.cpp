// The GPU and VRAM scan evidence of the report: summary, GPU verdict, pool, profile, scan cycles
// and their fault offsets, alerts, NVIDIA telemetry, engine reports, 3D checks, driver events and
// the scan's own text files.
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "inventory/nvidia_metrics.h"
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

std::string ok_or_fail(bool passed) { return passed ? "OK" : "FALHA"; }
std::string ok_or_fail(const Json& passed) { return ok_or_fail(common::truthy(passed)); }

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

Json cycle_rows(const std::vector<MatsCycle>& cycles) {
  Json rows = Json::array();
  for (const auto& c : cycles) {
    rows.push_back({{"Ciclo", common::opt(c.cycle)},
                    {"Tempo (s)", common::opt(c.elapsed_s)},
                    {"Duração (s)", common::opt(c.duration_s)},
                    {"Cobertura (%)", common::opt(c.coverage_percent)},
                    {"Testado (MB)", common::opt(c.tested_mb)},
                    {"Seed", common::opt(c.seed)},
                    {"Padrões", common::join(c.patterns, ", ")},
                    {"Erros", c.total_errors.value_or(0)},
                    {"Estado", ok_or_fail(c.passed.value_or(false))}});
  }
  return rows;
}

// The report's own fault objects, in the order of the decoded ones: a saved report may hold a
// fault's words as text ("0xAAAAAAAA"), which the decoded fault, a whole number, cannot keep.
std::vector<const Json*> saved_faults(const Json& report) {
  const auto objects = [](const Json* list) {
    std::vector<const Json*> out;
    if (list) {
      for (const auto& item : *list) {
        if (item.is_object()) out.push_back(&item);
      }
    }
    return out;
  };
  auto cycles = objects(common::get_array(report, "mats_cycles"));
  if (const Json* mats = common::get_object(report, "mats"); cycles.empty() && mats) {
    cycles = objects(common::get_array(*mats, "cycles"));
  }
  std::vector<const Json*> faults;
  for (const Json* c : cycles) {
    for (const Json* f : objects(common::get_array(*c, "faults"))) faults.push_back(f);
  }
  return faults;
}

Json fault_rows(const std::vector<MatsCycle>& cycles, const std::vector<const Json*>& saved) {
  Json rows = Json::array();
  std::size_t n = 0;
  for (const auto& c : cycles) {
    for (const auto& f : c.faults) {
      if (rows.size() == MAX_FAULT_ROWS) return rows;
      const Json* raw = n < saved.size() ? saved[n] : nullptr;
      ++n;
      auto word = [&](const std::optional<std::int64_t>& v, std::string_view key) {
        if (v) return Json(*v);
        return raw ? member_of(*raw, key) : Json();
      };
      rows.push_back({{"Ciclo", common::opt(c.cycle)},
                      {"Região", f.region},
                      {"Buffer", f.buffer_index},
                      {"Offset", f.offset_bytes},
                      {"Padrão", f.pattern},
                      {"Esperado", word(f.expected, "expected")},
                      {"Obtido", word(f.actual, "actual")},
                      {"Tipo", f.intermittent ? "intermitente" : "reproduzível"}});
    }
  }
  return rows;
}

std::string allocation_block(const VramAllocation& a) {
  std::string out = bold_line(
      "Pool VRAM:",
      esc(common::opt(a.allocated_mb)) + " MB alocados / meta " + esc(common::opt(a.target_mb)) +
          " MB (" + esc(common::opt(a.coverage_of_target_pct)) + "% da meta) · " +
          esc(common::opt(a.buffer_count)) + " buffer(s) · fonte " + esc(common::opt(a.source)));
  if (a.reduction_reason && *a.reduction_reason && !a.reduction_reason->value().empty()) {
    out += muted("Redução: " + a.reduction_reason->value());
  }
  if (a.buffer_sizes_mb && !a.buffer_sizes_mb->empty()) {
    // Each size as the page writes its numbers: "1024", "512.5".
    std::vector<std::string> sizes;
    for (const double mb : *a.buffer_sizes_mb) sizes.push_back(plain_text(mb));
    out += muted("Tamanhos: [" + common::join(sizes, ", ") + "]");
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
  return bold_line("Perfil GPU:",
                   esc_text(name + " · VRAM " + mode + " · janela " +
                            plain_text(member_of(profile, "mats_coverage_percent")) +
                            "% · intervalo " + plain_text(member_of(profile, "mats_interval_s")) +
                            "s · padrões " + joined(member_of(profile, "mats_patterns"))));
}

// The throttle reasons of a telemetry record; reports written before the worker decoded the mask
// hold it raw ("0x0000000000000001"), and a person reads its reasons, not its bits.
Json throttle_shown(const Json& reasons) {
  if (!reasons.is_string()) return reasons;
  const std::string& text = reasons.get_ref<const std::string&>();
  if (!common::to_lower(common::trim(text)).starts_with("0x")) return reasons;
  return Json(inventory::detail::normalize_throttle_reasons(text).value_or("nenhum"));
}

Json telemetry_rows(const std::vector<GpuTelemetry>& telemetry) {
  Json rows = Json::array();
  const std::size_t first =
      telemetry.size() > TELEMETRY_ROWS ? telemetry.size() - TELEMETRY_ROWS : 0;
  for (std::size_t i = first; i < telemetry.size(); ++i) {
    const GpuTelemetry& t = telemetry[i];
    const std::string pcie = t.pcie_gen.is_null() || t.pcie_width.is_null()
                                 ? std::string()
                                 : "gen" + plain_text(t.pcie_gen) + " x" + plain_text(t.pcie_width);
    // The ECC and retired-page figures as the record writes them, made from its four counters.
    const Json written = to_json(t);
    rows.push_back({{"Quando", common::opt(t.when)},
                    {"Clock", t.clock_graphics_mhz},
                    {"Mem", t.clock_memory_mhz},
                    {"W", t.power_w},
                    {"°C", t.temp_c},
                    {"PCIe", pcie},
                    {"Throttle", throttle_shown(t.throttle_reasons)},
                    {"ECC", member_of(written, "ecc")},
                    {"Retired", member_of(written, "retired_pages")}});
  }
  return rows;
}

Json engine_rows(const std::vector<Json>& reports) {
  Json rows = Json::array();
  for (const auto& r : reports) {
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

Json graphics_rows(const std::vector<Json>& results) {
  Json rows = Json::array();
  for (const auto& entry : results) {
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

Json driver_event_rows(const std::vector<GpuWindowsEvent>& events) {
  Json rows = Json::array();
  for (const auto& e : events) {
    rows.push_back({{"Hora", e.time},
                    {"Tipo", std::string(kind_name(e.kind))},
                    {"Provider", e.provider},
                    {"Id", common::opt(e.id)},
                    {"Mensagem", e.message}});
  }
  return rows;
}

Json alert_rows(const std::vector<GpuAlert>& alerts) {
  Json rows = Json::array();
  for (const auto& a : alerts) {
    rows.push_back({{"Tipo", std::string(a.kind_text())},
                    {"Mensagem", a.message},
                    {"Erros", common::opt(a.total_errors)},
                    {"Temp °C", common::opt(a.temp_c)}});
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
      out += "<pre class=\"file-block\">" + esc_text(*text) + "</pre>\n";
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

std::string render_mats(const Json& report, const RunEvidence& ev,
                        const std::filesystem::path& reports_folder) {
  std::string summary = ev.mats_summary;
  // A summary saved as a number has no place in the decoded text: shown as written.
  if (summary.empty()) summary = plain_text(member_of(report, "mats_summary"));
  std::string out = bold_line("Resumo:", esc_text(summary.empty() ? "N/D" : summary));

  if (const Json& v = member_of(report, "gpu_verdict"); v.is_object() && !v.empty()) {
    std::string label = plain_text(member_of(v, "label"));
    if (label.empty()) label = plain_text(member_of(v, "verdict"));
    std::vector<std::string> reasons;
    for (const auto& r : non_empty_list(v, "reasons")) reasons.push_back(plain_text(r));
    out += bold_line("Veredito GPU:", esc_text(label + " — " + common::join(reasons, "; ")));
  }
  if (ev.gpu_allocation != VramAllocation{}) out += allocation_block(ev.gpu_allocation);
  if (const Json& p = member_of(report, "gpu_profile"); p.is_object() && !p.empty()) {
    out += profile_block(p);
  }
  if (!ev.mats_cycles.empty()) {
    out += table_block("Histórico de ciclos MATS", cycle_rows(ev.mats_cycles));
    if (const Json faults = fault_rows(ev.mats_cycles, saved_faults(report)); !faults.empty()) {
      out += table_block("Offsets de erro", faults);
    }
  }
  if (!ev.gpu_alerts.empty()) out += table_block("Alertas GPU", alert_rows(ev.gpu_alerts));
  if (!ev.gpu_telemetry.empty()) {
    out += table_block("Telemetria NVIDIA", telemetry_rows(ev.gpu_telemetry));
  }
  if (!ev.gpu_engine_reports.empty()) {
    out += table_block("Validação multi-API (DX12 / Vulkan)", engine_rows(ev.gpu_engine_reports));
  }
  if (!ev.gpu_graphics.empty()) {
    out += table_block("Stress gráfico 3D verificável", graphics_rows(ev.gpu_graphics));
  }
  if (!ev.gpu_windows_events.empty()) {
    out += table_block("Eventos Windows (GPU / driver)", driver_event_rows(ev.gpu_windows_events));
  }
  if (const Json& mats = member_of(report, "mats"); mats.is_object()) {
    out += scan_files(mats, reports_folder);
  }
  return out;
}

}  // namespace orvo::verdict::detail
