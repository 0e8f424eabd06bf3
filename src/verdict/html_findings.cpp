// The findings section: the run's findings under the domain headings the result window uses, in
// the same domain order, each finding coloured by its severity.
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "verdict/diagnostics.h"
#include "verdict/html_report.h"
#include "verdict/result_wording.h"

namespace orvo::verdict::detail {
namespace {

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
