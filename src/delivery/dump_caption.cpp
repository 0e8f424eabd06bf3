// The texts that go with a dump: the document's HTML caption and the e-mail's subject and body,
// built from the dump's own bundle and the identity the window handed over.
#include <array>

#include "common/text.h"
#include "delivery/dump_delivery.h"
#include "delivery/html_cut.h"
#include "delivery/message_blocks.h"

namespace orvo::delivery {

namespace {

namespace fs = std::filesystem;
using common::Json;

constexpr std::size_t kCaptionMaxChars = 1000;
constexpr std::size_t kCaptionCutChars = 997;

struct DumpSources {
  Json identity;
  Json api;
  Json summary;
  Json panels;
  Json bundle;
};

Json object_member(const Json& j, std::string_view key) {
  const Json* o = common::get_object(j, key);
  return o ? *o : Json::object();
}

// The given identity completed by every key of the bundle's that it lacks.
DumpSources read_sources(const fs::path& folder, const Json& identity) {
  DumpSources s;
  s.bundle = load_dump_bundle(folder);
  s.identity = identity.is_object() ? identity : Json::object();
  if (const Json* saved = common::get_object(s.bundle, "identity")) {
    for (const auto& [key, value] : saved->items()) {
      if (!s.identity.contains(key)) s.identity[key] = value;
    }
  }
  s.api = object_member(s.bundle, "api");
  s.summary = object_member(s.api, "summary");
  s.panels = object_member(s.bundle, "ui_panels");
  return s;
}

std::string folder_name(const fs::path& folder) {
  const std::u8string s = folder.filename().u8string();
  return {s.begin(), s.end()};
}

// "2024-05-01T14:03:22" as "01/05/2024 14:03"; a text that does not split so stays as it is.
std::string caption_time(const std::string& stamp) {
  const std::size_t t = stamp.find('T');
  if (t == std::string::npos) return stamp;
  const std::vector<std::string> date = common::split(std::string_view(stamp).substr(0, t), '-');
  if (date.size() != 3) return stamp;
  return date[2] + "/" + date[1] + "/" + date[0] + " " + stamp.substr(t + 1, 5);
}

// Never inside an entity or a tag: the service refuses a caption whose markup was cut in two.
std::string cut(const std::string& s, std::size_t n) { return cut_html(s, n); }

std::vector<std::string> oem_marks(const DumpSources& s, const std::string& maker) {
  const Json& sum = s.summary;
  std::vector<std::string> marks;
  if (common::get_bool(sum, "asus_present").value_or(false)) {
    const auto hits = common::get_int(sum, "asus_dsts_hits").value_or(0);
    marks.push_back("ASUS ATK (" + std::to_string(hits) + " DSTS)");
  }
  if (common::get_bool(sum, "acer_present").value_or(false)) marks.emplace_back("Acer Gaming");
  if (common::get_bool(sum, "lenovo_present").value_or(false)) {
    marks.emplace_back("Lenovo Gamezone");
  }
  const Json& ec_rpm = common::member_or_null(sum, "lenovo_ec_rpm_available");
  std::string vendor = common::get_nonempty_string(sum, "manufacturer").value_or(maker);
  if (ec_rpm.is_boolean() && !ec_rpm.get<bool>() &&
      common::to_upper(vendor).starts_with("LENOVO")) {
    marks.emplace_back("sem EC RPM");
  }
  return marks;
}

std::vector<std::string> hardware_lines(const Json& panels) {
  std::vector<std::string> lines = {"", "<b>Hardware</b>"};
  if (const auto cpu = spec(panels, "CPU", "specs", "Modelo")) {
    std::string line = "• CPU: " + esc(*cpu);
    if (const auto temp = kpi(panels, "CPU", "Temperatura")) line += " · " + esc(*temp);
    lines.push_back(cut(line, 120));
  }
  const Json* memory = common::get_object(panels, "MEMÓRIA");
  const std::string ram_meta =
      memory ? common::trim(common::get_string(*memory, "meta").value_or("")) : std::string();
  if (!ram_meta.empty()) {
    lines.push_back("• RAM: " + cut(esc(ram_meta), 100));
  } else if (const auto installed = kpi(panels, "MEMÓRIA", "Instalada")) {
    lines.push_back("• RAM: " + esc(*installed));
  }
  if (const auto gpu = spec(panels, "GPU", "specs", "GPU")) {
    std::string line = "• GPU: " + esc(*gpu);
    if (const auto temp = kpi(panels, "GPU", "Temperatura")) line += " · " + esc(*temp);
    lines.push_back(cut(line, 110));
  }
  for (std::string& l : storage_lines(Json::array(), &panels, "", /*force=*/true)) {
    lines.push_back(std::move(l));
  }
  if (const auto health = kpi(panels, "BATERIA", "Saúde")) {
    lines.push_back("• Bateria: saúde " + esc(*health));
  }
  if (const auto fans = spec(panels, "CPU", "specs", "Ventoinha")) {
    lines.push_back("• Fans: " + cut(esc(*fans), 90));
  }
  return lines;
}

std::vector<std::string> sensor_lines(const DumpSources& s, const std::string& maker) {
  std::vector<std::string> lines = {"", "<b>Sensores / OEM</b>"};
  const Json* fans_read = common::get_value(s.summary, "helper_fans");
  if (fans_read == nullptr) fans_read = common::get_value(s.summary, "app_oem_fans");
  if (fans_read != nullptr) {
    if (const auto n = common::whole_number(*fans_read)) {
      lines.push_back("• Fans lidos: <b>" + std::to_string(*n) + "</b>");
    }
  }
  if (const auto marks = oem_marks(s, maker); !marks.empty()) {
    lines.push_back("• OEM: " + esc(common::join(marks, " · ")));
  }
  const std::string source = first({common::member_or_null(s.summary, "helper_source"),
                                    common::member_or_null(s.summary, "app_oem_source")},
                                   "");
  if (!source.empty()) lines.push_back("• Fonte: " + cut(esc(source), 90));
  if (const auto admin = common::get_bool(s.api, "admin")) {
    lines.push_back(std::string("• Admin: ") + (*admin ? "sim" : "não"));
  }
  return lines;
}

}  // namespace

std::string format_dump_caption(const fs::path& folder, const Json& identity,
                                const SettingsFolders& where) {
  const DumpSources s = read_sources(folder, identity);
  const std::string name = folder_name(folder);
  const auto id = [&](std::string_view key) { return common::member_or_null(s.identity, key); };
  const auto sum = [&](std::string_view key) { return common::member_or_null(s.summary, key); };

  const std::string time = caption_time(first({common::member_or_null(s.bundle, "generated_at"),
                                               common::member_or_null(s.api, "generated_at")},
                                              ""));
  const std::string maker = first({id("manufacturer"), sum("manufacturer")});
  const std::string model = first({sum("marketing_name"), id("model"), sum("model"), Json(name)});
  const std::string serial = first({id("serial"), id("bios_serial")});
  const std::string bios = first({id("bios"), id("bios_version")});
  const std::string host = first({id("hostname")});
  const std::string sku = first({sum("system_sku"), id("system_sku")}, "");

  std::vector<std::string> lines = {
      "<b>Orvo Vantrex · DUMP</b>",
      "🕐 <b>" + (time.empty() ? std::string("agora") : esc(time)) + "</b>", "", "<b>Máquina</b>",
      "• " + esc(maker) + " · <b>" + esc(model) + "</b>"};
  if (serial != kNoValue) lines.push_back("• Serial: <code>" + esc(serial) + "</code>");
  if (bios != kNoValue) lines.push_back("• BIOS: " + esc(bios));
  if (host != kNoValue) lines.push_back("• Host: " + esc(host));
  if (!sku.empty()) lines.push_back("• SKU: " + cut(esc(sku), 80));
  const auto append = [&lines](std::vector<std::string> more) {
    for (std::string& l : more) lines.push_back(std::move(l));
  };
  append(operator_lines(s.identity, where));
  append(hardware_lines(s.panels));
  append(sensor_lines(s, maker));
  lines.emplace_back("");
  lines.push_back("📎 <code>" + cut(esc(name), 70) + "</code>");

  std::string caption = common::join(lines, "\n");
  if (common::codepoint_count(caption) > kCaptionMaxChars) {
    caption = cut(caption, kCaptionCutChars) + "…";
  }
  return caption;
}

DumpEmailText format_dump_email_body(const fs::path& folder, const Json& identity,
                                     const SettingsFolders& where) {
  std::string body = format_dump_caption(folder, identity, where);
  for (const std::string_view tag : {"<b>", "</b>", "<code>", "</code>"}) {
    body = common::replace_all(std::move(body), tag, "");
  }
  body = common::replace_all(std::move(body), "&amp;", "&");
  body = common::replace_all(std::move(body), "&lt;", "<");
  body = common::replace_all(std::move(body), "&gt;", ">");
  const std::string name = folder_name(folder);
  body += "\n\nAnexo: " + name + ".zip\n";

  const DumpSources s = read_sources(folder, identity);
  const std::string subject =
      "[Orvo Vantrex DUMP] " +
      common::trim(first({common::member_or_null(s.identity, "manufacturer")}) + " " +
                   first({common::member_or_null(s.identity, "model"), Json(name)}));
  return {.subject = subject, .body = body};
}

}  // namespace orvo::delivery
