// The findings section: the run's findings under the domain headings the result window uses, in
// the same domain order, each finding coloured by its severity.
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "verdict/html_report.h"

namespace orvo::verdict::detail {
namespace {

// STAND-IN until verdict/result_wording.h is on main: switch to its grouping, order and headings.
struct DomainGroup {
  std::string title;
  std::vector<Json> findings;
};

std::vector<DomainGroup> grouped_findings(const Json& list) {
  auto has_any = [](const std::string& text, std::initializer_list<std::string_view> words) {
    for (const auto w : words) {
      if (text.find(w) != std::string::npos) return true;
    }
    return false;
  };
  std::vector<DomainGroup> groups = {{"SSD / armazenamento", {}}, {"CPU / térmica", {}},
                                     {"Memória RAM", {}},         {"GPU / VRAM", {}},
                                     {"Energia / bateria", {}},   {"Geral", {}}};
  for (const auto& f : list) {
    if (!f.is_object()) continue;
    const std::string text = common::to_lower(plain_text(member_of(f, "title")) + " " +
                                              plain_text(member_of(f, "message")));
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
    groups[d].findings.push_back(f);
  }
  return groups;
}

std::string finding_item(const Json& f) {
  std::string severity = common::to_lower(plain_text(member_of(f, "severity")));
  if (severity.empty()) severity = "info";
  std::string title = plain_text(member_of(f, "title"));
  if (title.empty()) title = "Achado";
  const std::string message = plain_text(member_of(f, "message"));
  std::string out = "<li class=\"finding finding-" + esc_text(severity) + "\"><strong>" +
                    esc_text(title) + "</strong>";
  if (!message.empty()) out += "<br>" + esc_text(message);
  return out + "</li>\n";
}

}  // namespace

std::string render_findings(const Json& report) {
  const Json& list = member_of(report, "findings");
  bool any = false;
  if (list.is_array()) {
    for (const auto& f : list) any = any || f.is_object();
  }
  if (!any) return muted("Nenhum achado ou diagnóstico automático.");
  std::string out;
  for (const auto& group : grouped_findings(list)) {
    if (group.findings.empty()) continue;
    out +=
        "<h3 class=\"find-domain\">" + esc_text(group.title) + "</h3>\n<ul class=\"findings\">\n";
    for (const auto& f : group.findings) out += finding_item(f);
    out += "</ul>\n";
  }
  return out;
}

}  // namespace orvo::verdict::detail
