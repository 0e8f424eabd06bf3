// The report page as a whole: its name, head, cover and the sections in their fixed order.
#include "verdict/html_report.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "common/clock.h"
#include "common/regex.h"
#include "common/text.h"
#include "platform/files.h"
#include "runtime/branding.h"
#include "verdict/settled_result.h"

namespace orvo::verdict {
namespace detail {
namespace {

std::string cover(const std::string& application, const std::string& machine,
                  const std::string& generated, const std::string& result) {
  const std::string upper = common::to_upper(result);
  std::string out = "<header class=\"cover\">\n<h1>" + esc_text(runtime::APP_NAME) + "</h1>\n";
  out += "<div class=\"meta\">Relatório de diagnóstico · " + esc_text(application) + "</div>\n";
  if (!machine.empty()) out += "<div class=\"meta machine\">" + esc_text(machine) + "</div>\n";
  out += "<div class=\"meta\">Gerado em " + esc_text(generated) + "</div>\n";
  out += "<span class=\"badge " + badge_class(upper) + "\">" + esc_text(upper) + "</span>\n";
  return out + "</header>\n";
}

}  // namespace

std::string stem_from_payload(const Json& report) {
  static const common::Regex STAMP(
      R"(([0-9]{4})-([0-9]{2})-([0-9]{2})[T ]([0-9]{2}):([0-9]{2}):([0-9]{2}))");
  if (const Json& g = member_of(report, "generated_at"); g.is_string()) {
    if (const auto m = STAMP.find(g.get_ref<const std::string&>())) {
      return (*m)[1] + (*m)[2] + (*m)[3] + "_" + (*m)[4] + (*m)[5] + (*m)[6];
    }
  }
  return fmt::format("{:%Y%m%d_%H%M%S}", common::local_now());
}

std::string badge_class(std::string_view result) {
  if (result == "PASS") return "badge-pass";
  if (result == "FAIL") return "badge-fail";
  static constexpr std::array<std::string_view, 4> STOPPED = {"ABORTED", "CANCELLED", "INTERRUPTED",
                                                              "INCONCLUSIVE"};
  for (const auto s : STOPPED) {
    if (result == s) return "badge-aborted";
  }
  return "badge-neutral";
}

Json complete_inventory(Json& report) {
  Json local = Json::object();
  Json& inventory = report.is_object() && member_of(report, "inventory").is_object()
                        ? report["inventory"]
                        : local;
  const Json& identity = member_of(report, "identity");
  auto fill_from = [&](const Json& source, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
      if (is_blank(member_of(inventory, key)) && !is_blank(member_of(source, key))) {
        inventory[key] = member_of(source, key);
      }
    }
  };
  fill_from(identity,
            {"hostname", "manufacturer", "model", "serial", "bios", "os", "serial_label"});
  fill_from(report, {"manufacturer", "model", "serial", "bios", "hostname"});
  return inventory;
}

std::string machine_line(const Json& inventory) {
  auto shown = [&](std::string_view key) {
    std::string text = common::trim(plain_text(member_of(inventory, key)));
    return text == "N/D" ? std::string() : text;
  };
  std::vector<std::string> parts;
  for (const auto key : {"manufacturer", "model"}) {
    if (std::string t = shown(key); !t.empty()) parts.push_back(std::move(t));
  }
  if (const std::string serial = shown("serial"); !serial.empty()) {
    std::string label = shown("serial_label");
    parts.push_back((label.empty() ? "Serial" : label) + " " + serial);
  }
  if (const std::string bios = shown("bios"); !bios.empty()) parts.push_back("BIOS " + bios);
  return common::join(parts, " · ");
}

std::string render_html_report(Json& report, const std::filesystem::path& reports_folder) {
  // The badge shows the one settled result that the saved report and the laudo also carry.
  settle_report(report);
  const Json inventory = complete_inventory(report);
  const RunEvidence ev = run_evidence_from_json(report);
  std::string result = plain_text(member_of(report, "result"));
  if (result.empty()) result = "N/D";
  const Json& generated_at = member_of(report, "generated_at");
  const std::string generated = generated_at.is_null()
                                    ? fmt::format("{:%Y-%m-%dT%H:%M:%S}", common::local_now())
                                    : plain_text(generated_at);
  const Json& app = member_of(report, "application");
  const std::string application = app.is_null() ? std::string(runtime::APP_NAME) : plain_text(app);

  std::string out =
      "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
      esc_text(application + " — Relatório " + result) + "</title>\n<style>\n" + css() +
      "</style>\n</head>\n<body>\n<div class=\"wrap\">\n";
  out += cover(application, machine_line(inventory), generated, result);
  out += section("Resumo do teste", render_summary(report, inventory));
  if (const std::string locus = render_locus(report); !locus.empty()) {
    out += section("Veredito RAM × VRAM / TDR", locus);
  }
  out += section("Indicadores (KPI)", render_kpis());
  out += section("Achados e diagnóstico", render_findings(report));
  out += section("Inventário da máquina", render_inventory(inventory));
  out += section("Adaptador AC", render_adapter(report));
  out += section("Bateria", render_battery(report));
  out += section("Armazenamento (SMART)", render_storage(report, ev));
  out += section("Benchmark de armazenamento", render_benchmark(ev));
  out += section("GPU / MATS", render_mats(report, ev, reports_folder));
  out += section("Gráficos de monitoramento", charts_html(report));
  out += section("Log de eventos", render_events(report));
  out += section("Erros", render_errors(report, ev));
  return out + "</div>\n</body>\n</html>\n";
}

}  // namespace detail

std::filesystem::path generate_html_report(Json& report, const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    throw std::runtime_error(
        fmt::format("não foi possível criar a pasta {}: {}", folder.string(), ec.message()));
  }
  const auto path = folder / ("relatorio_" + detail::stem_from_payload(report) + ".html");
  const std::string html = detail::render_html_report(report, folder);
  if (const std::string err = platform::write_file_atomic(path, html); !err.empty()) {
    throw std::runtime_error(fmt::format("não foi possível gravar {}: {}", path.string(), err));
  }
  return path;
}

}  // namespace orvo::verdict
