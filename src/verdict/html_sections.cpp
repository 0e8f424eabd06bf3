// The report's sections that show one record each: summary, fault locus, KPIs, inventory,
// charger, battery, drives, benchmark, event log and error texts. Each missing or ill-typed
// member gives its section's own placeholder.
#include <array>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "verdict/html_report.h"

namespace orvo::verdict::detail {
namespace {

const Json& null_json() {
  static const Json null_value;
  return null_value;
}

KvRows record_rows(const Json& obj) {
  KvRows rows;
  for (const auto& [key, value] : obj.items()) rows.emplace_back(label_from_name(key), value);
  return rows;
}

const Json* locus_of(const Json& report) {
  const Json& locus = member_of(report, "fault_locus");
  return locus.is_object() && !locus.empty() ? &locus : nullptr;
}

// A record member that counts as present: a non-empty object.
const Json* record_of(const Json& report, std::string_view key) {
  const Json& v = member_of(report, key);
  return v.is_object() && !v.empty() ? &v : nullptr;
}

// A list member; a lone value that is not a list counts as a list of one.
Json as_list(const Json& v) {
  if (v.is_array()) return v;
  if (is_blank(v)) return Json::array();
  return Json::array({v});
}

}  // namespace

const Json& member_of(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return null_json();
  const auto it = obj.find(key);
  return it == obj.end() ? null_json() : *it;
}

bool is_blank(const Json& v) {
  if (v.is_null() || v.is_discarded()) return true;
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  if (v.is_structured()) return v.empty();
  return false;
}

std::string section(std::string_view title, const std::string& body) {
  return "<section>\n<h2>" + esc_text(title) + "</h2>\n" + body + "</section>\n";
}

std::string render_summary(const Json& report, const Json& inventory) {
  const Json& application = member_of(report, "application");
  const Json& test = member_of(report, "test");
  KvRows rows;
  rows.emplace_back("Aplicação", application.is_null() ? Json("Orvo Vantrex") : application);
  if (const std::string machine = machine_line(inventory); !machine.empty()) {
    rows.emplace_back("Máquina", machine);
  }
  rows.emplace_back("Teste", is_blank(test) ? Json("N/D") : test);
  if (const Json* locus = locus_of(report)) {
    std::string confidence = plain_text(member_of(*locus, "confidence"));
    if (confidence.empty()) confidence = "?";
    rows.emplace_back("Locus (oficina)", plain_text(member_of(*locus, "locus")) + " — " +
                                             plain_text(member_of(*locus, "title")) + " [" +
                                             confidence + "]");
  }
  rows.emplace_back("Duração (s)", member_of(report, "elapsed_seconds"));
  const Json& samples = member_of(report, "samples");
  rows.emplace_back("Amostras coletadas", samples.is_array() ? samples.size() : 0);
  return render_kv_table(rows);
}

std::string render_locus(const Json& report) {
  const Json* locus = locus_of(report);
  if (!locus) return "";
  return render_kv_table({{"Locus", member_of(*locus, "locus")},
                          {"Confiança", member_of(*locus, "confidence")},
                          {"Leitura", member_of(*locus, "title")},
                          {"Orientação", member_of(*locus, "advice")}});
}

std::string render_kpis() { return muted("Nenhum KPI registrado."); }

std::string render_inventory(const Json& inventory) {
  if (!inventory.is_object() || inventory.empty()) {
    return muted("Inventário não incluído neste relatório.");
  }
  std::string out;
  const Json& serial_label = member_of(inventory, "serial_label");
  const KvRows ident = {
      {"Computador", member_of(inventory, "hostname")},
      {"Fabricante", member_of(inventory, "manufacturer")},
      {"Modelo", member_of(inventory, "model")},
      {is_blank(serial_label) ? std::string("Número de série") : plain_text(serial_label),
       member_of(inventory, "serial")},
      {"BIOS", member_of(inventory, "bios")},
      {"Sistema operacional", member_of(inventory, "os")},
  };
  bool any_ident = false;
  for (const auto& row : ident) any_ident = any_ident || !is_blank(row.second);
  if (any_ident) out += "<h3>Identificação</h3>\n" + render_kv_table(ident);

  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> RECORDS = {{
      {"cpu", "Processador"},
      {"memory", "Memória"},
      {"gpu", "Placa de vídeo"},
  }};
  for (const auto& [key, title] : RECORDS) {
    const Json& v = member_of(inventory, key);
    if (v.is_object()) {
      out += "<h3>" + esc_text(title) + "</h3>\n" + render_kv_table(record_rows(v));
    } else if (v.is_array() && !v.empty()) {
      out += "<h3>" + esc_text(title) + "</h3>\n" + render_list_table(v);
    }
  }

  static constexpr std::array<std::string_view, 9> SHOWN = {
      "hostname", "manufacturer", "model", "serial", "bios", "os", "cpu", "memory", "gpu"};
  KvRows others;
  for (const auto& [key, value] : inventory.items()) {
    if (std::find(SHOWN.begin(), SHOWN.end(), key) == SHOWN.end()) {
      others.emplace_back(label_from_name(key), value);
    }
  }
  if (!others.empty()) out += "<h3>Outros</h3>\n" + render_kv_table(others);
  return out.empty() ? muted("Inventário vazio.") : out;
}

std::string render_adapter(const Json& report) {
  const Json* adapter = record_of(report, "adapter");
  if (!adapter) return muted("Status do adaptador AC não incluído.");
  const Json& warning = member_of(*adapter, "warning");
  std::string out = render_kv_table({
      {"Conectado", member_of(*adapter, "connected")},
      {"Carregando", member_of(*adapter, "charging")},
      {"Identidade", member_of(*adapter, "identity")},
      {"Potência nominal (W)", member_of(*adapter, "rated_watts")},
      {"Fabricante", member_of(*adapter, "manufacturer")},
      {"Fonte dos dados", member_of(*adapter, "source")},
      {"Aviso", warning},
  });
  if (!is_blank(warning)) out += "<div class=\"alert alert-warn\">" + esc(warning) + "</div>\n";
  return out;
}

std::string render_battery(const Json& report) {
  const Json* battery = record_of(report, "battery");
  if (!battery) return muted("Sem bateria ou dados não coletados.");
  // A capacity of 0 is the firmware saying it does not know, not an empty battery.
  auto capacity = [&](std::string_view key) {
    const Json& v = member_of(*battery, key);
    return v.is_number() && v.get<double>() == 0 ? null_json() : v;
  };
  return render_kv_table({
      {"Nome", member_of(*battery, "name")},
      {"Saúde (%)", member_of(*battery, "health_percent")},
      {"Desgaste (%)", member_of(*battery, "wear_percent")},
      {"Ciclos", member_of(*battery, "cycle_count")},
      {"Capacidade de projeto (mWh)", capacity("design_mwh")},
      {"Capacidade atual (mWh)", capacity("full_mwh")},
      {"Taxa instantânea (W)", member_of(*battery, "last_rate_w")},
  });
}

std::string render_storage(const Json& report, const RunEvidence& ev) {
  // The decoded drives keep only the report's objects; anything else in its list (or a lone
  // value) is still shown where it stood, as written.
  const Json items = as_list(member_of(report, "storage"));
  if (items.empty()) return muted("Dados SMART não incluídos.");
  std::string out;
  auto drive = ev.storage.begin();
  for (const auto& item : items) {
    if (!item.is_object() || drive == ev.storage.end()) {
      out += "<pre>" + esc(item) + "</pre>\n";
      continue;
    }
    const StorageDevice& d = *drive++;
    std::string name = d.model.value_or("");
    if (name.empty()) name = d.device;
    if (name.empty()) name = "Disco";
    const auto& health = d.health_remaining_percent;
    out += "<h4>" + esc_text(name) + " — saúde: " + (health ? esc(*health) : "N/D") + "</h4>\n" +
           render_kv_table(record_rows(to_json(d)));
  }
  return out;
}

std::string render_benchmark(const RunEvidence& ev) {
  if (!ev.storage_benchmark) return muted("Benchmark de armazenamento não executado.");
  return render_kv_table(record_rows(to_json(*ev.storage_benchmark)));
}

std::string render_events(const Json& report) {
  const Json lines = as_list(member_of(report, "events"));
  if (lines.empty()) return muted("Nenhum evento registrado.");
  const Json& throttling = member_of(report, "throttling_events");
  std::string out = "<table class=\"events\">\n";
  for (const auto& line : lines) {
    const std::string text = plain_text(line);
    out += std::string("<tr class=\"") +
           (is_throttle_event(text, throttling) ? "event-throttle" : "") + "\"><td>" +
           esc_text(text) + "</td></tr>\n";
  }
  return out + "</table>\n";
}

std::string render_errors(const Json& report, const RunEvidence& ev) {
  std::vector<std::string> errors = ev.errors;
  // A lone error value, not in a list, has no place among the decoded texts: shown as written.
  if (const Json& lone = member_of(report, "errors"); !lone.is_array() && !is_blank(lone)) {
    errors.push_back(plain_text(lone));
  }
  if (errors.empty()) return "<p class=\"ok\">Nenhum erro registrado.</p>\n";
  std::string out = "<ul class=\"errors\">\n";
  for (const auto& e : errors) out += "<li>" + esc_text(e) + "</li>\n";
  return out + "</ul>\n";
}

}  // namespace orvo::verdict::detail
