// The human side of a collection: RESUMO.txt (what a technician reads first), minidumps.txt and
// measured_boot.txt. Absent machine values are shown as "?".
#include <fmt/format.h>

#include <functional>

#include "common/numbers.h"
#include "common/text.h"
#include "diskevents/event_scoop.h"
#include "platform/files.h"

namespace orvo::diskevents {
namespace {

const std::string kRule(72, '=');
const std::string kDash(72, '-');

std::string or_q(const std::optional<std::string>& s) { return s ? *s : "?"; }

std::string one_decimal(const std::optional<double>& v) {
  return v ? common::format_fixed(*v, 1) : "?";
}

struct Section {
  std::string_view title;
  const std::vector<CollectedEvent> EventCollection::*events;
  std::function<bool(const CollectedEvent&)> keep;
  std::size_t limit;
};

bool id_in(const CollectedEvent& e, std::initializer_list<std::int64_t> ids) {
  return e.id && std::find(ids.begin(), ids.end(), *e.id) != ids.end();
}

const std::vector<Section>& sections() {
  static const std::vector<Section> kSections = {
      {"KERNEL-PNP 219 (falhas de driver no boot — tipicamente os 'erros ao ligar')",
       &EventCollection::kernel_pnp, [](const CollectedEvent& e) { return id_in(e, {219}); }, 30},
      {"BSOD / REINÍCIO SUJO (41 Kernel-Power, 1001 BugCheck, 6008)",
       &EventCollection::system_key_ids,
       [](const CollectedEvent& e) {
         return id_in(e, {41, 6008, 1001});
       },
       30},
      {"SYSTEM — Critical/Error (amostra)", &EventCollection::system_critical_error, nullptr, 35},
      {"KERNEL-POWER (amostra)", &EventCollection::kernel_power, nullptr, 20},
      {"WHEA (hardware / ECC / PCIe)", &EventCollection::whea, nullptr, 20},
      {"APPLICATION — Critical/Error (14 dias)", &EventCollection::application_errors, nullptr, 25},
      {"MARCADORES DE BOOT (6005/6008/6009…)", &EventCollection::boot_markers, nullptr, 25},
  };
  return kSections;
}

std::string write_text(const std::filesystem::path& path, const std::string& text) {
  const std::string err = platform::write_file_atomic(path, text);
  return err.empty() ? err : fmt::format("{}: {}", path.string(), err);
}

}  // namespace

std::string safe_len_text(std::string_view text, std::size_t n) {
  std::string s = common::sanitize_utf8(text);
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  s = common::trim(s);
  if (common::codepoint_count(s) > n) s = common::cut_codepoints(s, n == 0 ? 0 : n - 1) + "…";
  return s;
}

std::string safe_len(const common::Json& value, std::size_t n) {
  if (value.is_null()) return "";
  if (value.is_string()) return safe_len_text(value.get_ref<const std::string&>(), n);
  if (value.is_boolean()) return safe_len_text(value.get<bool>() ? "True" : "False", n);
  return safe_len_text(common::dump(value), n);
}

std::string resumo_text(const EventCollection& c) {
  const MachineInfo& m = c.machine;
  std::vector<std::string> lines = {
      fmt::format("{} {}", event_scoop::APP_NAME, event_scoop::APP_VERSION),
      "Coletado: " + or_q(m.collected_at),
      kRule,
      "MÁQUINA",
      fmt::format("  PC: {}  Usuário: {}", or_q(m.computer), or_q(m.user)),
      fmt::format("  {} {}", or_q(m.manufacturer), or_q(m.model)),
      "  Placa: " + or_q(m.board),
      "  BIOS: " + or_q(m.bios),
      fmt::format("  OS: {}  Build {}  ({})", or_q(m.os), or_q(m.os_build), or_q(m.os_version)),
      fmt::format("  RAM: {} GB", one_decimal(m.total_ram_gb)),
      "  Último boot: " + or_q(m.last_boot),
      fmt::format("  Janela: últimos {} dias",
                  m.days_lookback ? std::to_string(*m.days_lookback) : "?"),
      "",
  };
  for (const auto& sec : sections()) {
    lines.insert(lines.end(), {kRule, std::string(sec.title), kDash});
    std::vector<const CollectedEvent*> events;
    for (const auto& e : c.*sec.events) {
      if (!sec.keep || sec.keep(e)) events.push_back(&e);
    }
    if (events.empty()) {
      lines.insert(lines.end(), {"  (nenhum)", ""});
      continue;
    }
    for (std::size_t i = 0; i < events.size() && i < sec.limit; ++i) {
      const CollectedEvent& e = *events[i];
      lines.push_back(fmt::format("  {}  Id={}  [{}]  {}", or_q(e.time),
                                  e.id ? std::to_string(*e.id) : "?", e.level, e.provider));
      lines.push_back("    " + safe_len_text(e.message, 350));
      lines.push_back("");
    }
    if (events.size() > sec.limit) {
      lines.push_back(
          fmt::format("  ... +{} eventos (veja events.json)", events.size() - sec.limit));
      lines.push_back("");
    }
  }

  lines.insert(lines.end(), {kRule, "MINIDUMPS (C:\\Windows\\Minidump)"});
  if (c.minidumps.empty()) lines.push_back("  (nenhum .dmp encontrado)");
  for (const auto& d : c.minidumps) {
    lines.push_back(
        fmt::format("  {}  {}  {} KB", or_q(d.modified), d.name, one_decimal(d.size_kb)));
  }
  if (c.memory_dmp) {
    lines.push_back(fmt::format("  MEMORY.DMP: {} MB  {}", one_decimal(c.memory_dmp->size_mb),
                                or_q(c.memory_dmp->modified)));
  }
  lines.push_back("");

  lines.insert(lines.end(), {kRule, "MEASURED BOOT / TPM (arquivos recentes)"});
  if (c.measured_boot.empty()) lines.push_back("  (nenhum)");
  for (const auto& f : c.measured_boot) {
    lines.push_back(fmt::format("  {}  {}", or_q(f.modified), f.name));
    lines.push_back("    " + safe_len(f.json, 280));
  }
  lines.insert(lines.end(), {"", "Fim do RESUMO. Detalhes completos em events.json"});
  return common::join(lines, "\n");
}

std::string minidumps_text(const EventCollection& c) {
  std::vector<std::string> lines = {"Minidumps", std::string(40, '=')};
  for (const auto& d : c.minidumps) {
    lines.push_back(fmt::format("{}  {}  {} KB", or_q(d.modified), d.name, one_decimal(d.size_kb)));
  }
  if (c.memory_dmp) {
    lines.push_back(fmt::format("MEMORY.DMP  {} MB  {}", one_decimal(c.memory_dmp->size_mb),
                                or_q(c.memory_dmp->modified)));
  }
  if (c.minidumps.empty() && !c.memory_dmp) lines.push_back("(nenhum)");
  return common::join(lines, "\n");
}

std::string measured_text(const EventCollection& c) {
  if (c.measured_boot.empty()) return "(nenhum)\n";
  std::vector<std::string> lines;
  for (const auto& f : c.measured_boot) {
    lines.push_back(fmt::format("===== {}  {} =====", f.name, or_q(f.modified)));
    if (f.json.is_string()) {
      lines.push_back(f.json.get<std::string>());
    } else if (f.json.is_object() || f.json.is_array()) {
      lines.push_back(common::dump(f.json, {.indent = 2}));
    } else if (!f.json.is_null()) {
      lines.push_back(common::dump(f.json));
    }
    lines.push_back("");
  }
  return common::join(lines, "\n");
}

std::string write_resumo(const std::filesystem::path& path, const EventCollection& c) {
  return write_text(path, resumo_text(c));
}

std::string write_minidumps(const std::filesystem::path& path, const EventCollection& c) {
  return write_text(path, minidumps_text(c));
}

std::string write_measured(const std::filesystem::path& path, const EventCollection& c) {
  return write_text(path, measured_text(c));
}

}  // namespace orvo::diskevents
