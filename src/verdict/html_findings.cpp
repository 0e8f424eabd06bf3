// The findings section: the run's findings under the domain headings the result window uses, in
// the same domain order, each finding coloured by its severity.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "verdict/diagnostics.h"
#include "verdict/html_report.h"

namespace orvo::verdict::detail {
namespace {

// STAND-IN until verdict/result_wording.h is on main: then include it and use its
// detail::group_findings and detail::domain_title instead of these two.
using GroupedFindings = std::vector<std::pair<std::string, std::vector<Finding>>>;

std::string_view domain_title(std::string_view domain) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> TITLES = {{
      {"SSD", "SSD / armazenamento"},
      {"CPU", "CPU / térmica"},
      {"RAM", "Memória RAM"},
      {"GPU", "GPU / VRAM"},
      {"ENERGIA", "Energia / bateria"},
      {"GERAL", "Geral"},
  }};
  for (const auto& [d, t] : TITLES) {
    if (d == domain) return t;
  }
  return {};
}

GroupedFindings group_findings(const std::vector<Finding>& findings) {
  auto has_any = [](const std::string& text, std::initializer_list<std::string_view> words) {
    for (const auto w : words) {
      if (text.find(w) != std::string::npos) return true;
    }
    return false;
  };
  GroupedFindings groups = {{"SSD", {}}, {"CPU", {}},     {"RAM", {}},
                            {"GPU", {}}, {"ENERGIA", {}}, {"GERAL", {}}};
  for (const auto& f : findings) {
    const std::string text = common::to_lower(f.title + " " + f.message);
    std::size_t d = 5;
    if (has_any(text, {"disco", "ssd", "verify", "smart", "mídia", "midia", "setor", "nvme",
                       "armazen", "bitlocker", "criptograf"})) {
      d = 0;
    } else if (has_any(text, {"vram", "mats", "gpu", "tdr", "opencl", "dx12", "vulkan"})) {
      d = 3;
    } else if (has_any(text, {"ram", "memória", "memoria", "padrão", "cobertura"}) &&
               has_any(text, {"ram", "memória", "memoria", "escrito", "cobertura"})) {
      d = 2;
    } else if (has_any(text, {"cpu", "térmic", "termic", "throttl", "limite térmico", "quente",
                              "temperatura"})) {
      d = 1;
    } else if (has_any(text, {"bateria", "carregador", "alimentação", "adaptador"})) {
      d = 4;
    }
    groups[d].second.push_back(f);
  }
  return groups;
}

std::string finding_item(const Finding& f) {
  std::string severity = common::to_lower(f.severity);
  if (severity.empty()) severity = "info";
  const std::string title = f.title.empty() ? "Achado" : f.title;
  const std::string& message = f.message;
  std::string out = "<li class=\"finding finding-" + esc_text(severity) + "\"><strong>" +
                    esc_text(title) + "</strong>";
  if (!message.empty()) out += "<br>" + esc_text(message);
  return out + "</li>\n";
}

}  // namespace

std::string render_findings(const Json& report) {
  const std::vector<Finding> findings = findings_from_json(member_of(report, "findings"));
  if (findings.empty()) return muted("Nenhum achado ou diagnóstico automático.");
  std::string out;
  for (const auto& [domain, items] : group_findings(findings)) {
    if (items.empty()) continue;
    out += "<h3 class=\"find-domain\">" + esc_text(domain_title(domain)) +
           "</h3>\n<ul class=\"findings\">\n";
    for (const auto& f : items) out += finding_item(f);
    out += "</ul>\n";
  }
  return out;
}

}  // namespace orvo::verdict::detail
