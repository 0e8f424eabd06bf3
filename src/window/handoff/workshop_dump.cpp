/*
 * Writes one diagnostic dump to disk: a folder named after the machine and the time, holding the
 * sensor capture and the interface texts as JSON and as plain text. dumps_root prepares the parent
 * folder, and write_dump_files names the dump, creates its folder, builds the contents and writes
 * the files. Folder and file failures surface as exceptions, so a DumpResult is returned after all
 * writes have succeeded. dump_delivery_line stands apart and words the outcome of sending a dump.
 */
#include "window/handoff/workshop_dump.h"

#include <fmt/format.h>

#include <array>
#include <stdexcept>
#include <system_error>

#include "common/clock.h"
#include "common/regex.h"
#include "common/text.h"
#include "platform/files.h"

namespace orvo::window {

namespace fs = std::filesystem;
using common::Json;
namespace probe = sensors::sensor_probe;

namespace {

// The file names listed here must match those used in write_dump_files.
constexpr std::string_view kReadMe =
    "DUMP Orvo Vantrex — sensores + textos das abas\n"
    "Envie esta pasta (zip) para mapear OEM/fans/temp.\n"
    "Se dump_delivery.json estiver configurado e houver internet,\n"
    "o app pode enviar automaticamente por Telegram e/ou e-mail.\n"
    "Arquivos: capture.json (completo), capture.txt (resumo),\n"
    "ui_panels.json / ui_panels.txt (o que a UI mostrou).\n";

// Blank text counts as missing, so a field holding spaces does not stop a search for the next
// candidate.
std::optional<std::string> trimmed_nonblank_string(const Json& j, std::string_view key) {
  const auto v = common::get_string(j, key);
  if (!v) return std::nullopt;
  std::string t = common::trim(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

std::string cell_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  // Strings are returned bare above because dumping them would add JSON quotes; other values
  // appear as JSON, such as 55 or true.
  return common::dump(v);
}

void write_or_throw(const fs::path& path, std::string_view data) {
  const std::string err = platform::write_file_atomic(path, data);
  // An empty error means success. The exception names the file without its folder and ends the
  // dump at the first failed write.
  if (!err.empty()) throw std::runtime_error(path.filename().string() + ": " + err);
}

// A plain folder, made when missing; a link or a file at that name is refused.
void ensure_plain_dir(const fs::path& dir) {
  std::error_code ec;
  // The link itself is examined, not its target, so a link that points to a folder does not pass
  // as one. If the status cannot be read for another reason, the type is not a directory and the
  // call throws below.
  const auto st = fs::symlink_status(dir, ec);
  if (st.type() == fs::file_type::not_found) {
    fs::create_directories(dir, ec);
    if (ec) throw std::runtime_error(fmt::format("{}: {}", dir.string(), ec.message()));
    return;
  }
  if (st.type() != fs::file_type::directory) {
    throw std::runtime_error(fmt::format("{}: não é uma pasta", dir.string()));
  }
}

}  // namespace

namespace detail {

// Makes one part of a folder name. "Dell Inc. / G15" becomes "Dell_Inc_G15": a run of other
// characters turns into one underscore, while letters of all alphabets, digits and hyphens stay.
std::string safe_token(const Json& value, std::size_t limit) {
  static const common::Regex other(R"([^\p{L}\p{N}_-]+)");
  static const common::Regex underscores("_+");
  std::string text = value.is_null() ? "" : cell_text(value);
  text = common::trim(text);
  if (!text.empty()) {
    // The second pass is needed because an underscore in the input can meet a new one: "A_ B"
    // becomes "A__B" and then "A_B".
    text = underscores.replace_all(other.replace_all(text, "_"), "_");
    const auto first = text.find_first_not_of('_');
    text = first == std::string::npos ? ""
                                      : text.substr(first, text.find_last_not_of('_') + 1 - first);
  }
  // Null, blank and punctuation-only values all end up empty here, so the name never has an empty
  // part.
  if (text.empty()) text = "notebook";
  return common::cut_codepoints(text, limit);
}

std::optional<std::string> marketing_name(const Json& summary, const Json& identity) {
  // The key outranks the source: a marketing_name in the identity is taken before a product_name
  // in the summary.
  for (std::string_view key : {"marketing_name", "product_name", "sku_marketing"}) {
    for (const Json* j : {&summary, &identity}) {
      if (auto v = trimmed_nonblank_string(*j, key)) return v;
    }
  }
  auto sku = common::get_string(summary, "system_sku");
  // The identity's SKU is consulted when the summary's is missing or blank, not when it merely
  // lacks the marker.
  if (!sku || common::trim(*sku).empty()) sku = common::get_string(identity, "system_sku");
  if (sku) {
    if (const auto at = sku->find("_FM_"); at != std::string::npos) {
      // The marker is 4 characters long, so "AB_FM_Serie 5" gives "Serie 5".
      std::string after = common::trim(sku->substr(at + 4));
      if (!after.empty()) return after;
    }
  }
  return std::nullopt;
}

}  // namespace detail

fs::path dumps_root(const fs::path& app_dir) {
  const fs::path root = app_dir / kDumpsFolder;
  ensure_plain_dir(root);
  return root;
}

std::string dump_folder_name(const Json& identity, const Json& summary, const std::tm& local_time) {
  // Here the identity comes before the summary, the reverse of marketing_name.
  auto either = [&](std::string_view key) {
    auto v = trimmed_nonblank_string(identity, key);
    return v ? v : trimmed_nonblank_string(summary, key);
  };
  const auto maker_text = either("manufacturer");
  const auto model_text = either("model");
  const auto mk = detail::marketing_name(summary, identity);
  const std::string maker = detail::safe_token(common::opt(maker_text), 16);
  // Without a marketing name the model text takes its place, so the model part then repeats the
  // type and the type is not added.
  const std::string model = detail::safe_token(mk ? Json(*mk) : common::opt(model_text), 36);
  const std::string type = detail::safe_token(common::opt(model_text), 12);
  const std::string stamp = probe::detail::file_stamp(local_time);
  // The type is added when the marketing name does not already contain it, ignoring case.
  // "Latitude 5420" as both gives the type "Latitude_542", which is contained, so it is left out;
  // a type of "P137G" would be appended.
  if (mk && common::to_lower(model).find(common::to_lower(type)) == std::string::npos) {
    return fmt::format("{}_{}_{}_{}", maker, model, type, stamp);
  }
  return fmt::format("{}_{}_{}", maker, model, stamp);
}

std::string format_ui_txt(const Json& panels) {
  std::vector<std::string> lines{"=== UI PANELS (texto) ===", ""};
  for (const auto& [key, entry] : panels.items()) {
    // An entry that is not an object is skipped whole, without even its heading.
    if (!entry.is_object()) continue;
    lines.push_back("[" + key + "]");
    for (std::string_view field : {"meta", "hint"}) {
      if (auto v = common::get_nonempty_string(entry, field)) {
        lines.push_back(fmt::format("  {}: {}", field, *v));
      }
    }
    if (const Json* kpis = common::get_object(entry, "kpis"); kpis && !kpis->empty()) {
      lines.emplace_back("  KPIs:");
      for (const auto& [caption, value] : kpis->items()) {
        lines.push_back(fmt::format("    {}: {}", caption, cell_text(value)));
      }
    }
    if (const Json* specs = common::get_object(entry, "specs")) {
      for (const auto& [name, grid] : specs->items()) {
        if (!grid.is_object()) continue;
        lines.push_back(fmt::format("  Specs ({}):", name));
        for (const auto& [caption, value] : grid.items()) {
          lines.push_back(fmt::format("    {}: {}", caption, cell_text(value)));
        }
      }
    }
    if (const Json* trees = common::get_object(entry, "trees")) {
      for (const auto& [name, tree] : trees->items()) {
        if (!tree.is_object()) continue;
        lines.push_back(fmt::format("  Tree ({}):", name));
        const Json* rows = common::get_array(tree, "rows");
        // The conditional makes a temporary that lives as long as the loop, so missing rows simply
        // give no passes.
        for (const Json& row : rows ? *rows : Json::array()) {
          if (!row.is_object()) continue;
          std::vector<std::string> pairs;
          for (const auto& [heading, value] : row.items()) {
            pairs.push_back(heading + "=" + cell_text(value));
          }
          // A row with Nome "CPU" and Valor 55 reads "    - Nome=CPU | Valor=55".
          lines.push_back("    - " + common::join(pairs, " | "));
        }
      }
    }
    // The error follows whatever the panel did yield, so partial contents stay visible.
    if (auto err = common::get_nonempty_string(entry, "error")) lines.push_back("  error: " + *err);
    lines.emplace_back("");
  }
  return common::join(lines, "\n");
}

DumpResult write_dump_files(const fs::path& root, const probe::CaptureReport& report,
                            const Json& identity, const Json& panels, const std::tm& local_time) {
  // The summary is converted first because the folder name draws on it; the same value is returned
  // in the result.
  const Json summary = probe::to_json(report.summary);
  const fs::path folder = root / dump_folder_name(identity, summary, local_time);
  // An existing plain folder of this name is accepted and written into.
  ensure_plain_dir(folder);

  Json bundle = Json::object();
  bundle["application"] = report.application;
  bundle["generated_at"] = probe::detail::iso_seconds(local_time);
  bundle["folder"] = folder.string();
  bundle["identity"] = identity;
  bundle["api"] = probe::to_json(report);
  bundle["ui_panels"] = panels;
  const std::string ui_txt = format_ui_txt(panels);

  // A failure partway leaves the files already written in place; nothing here removes them.
  write_or_throw(folder / "capture.json", common::dump_pretty(bundle));
  write_or_throw(folder / "ui_panels.json", common::dump_pretty(panels));
  write_or_throw(folder / "ui_panels.txt", ui_txt);
  // The text capture repeats the panel text after the sensor report, so it can be read alone.
  write_or_throw(folder / "capture.txt", probe::format_txt(report) + "\n\n" + ui_txt);
  write_or_throw(folder / "LEIA-ME.txt", kReadMe);

  DumpResult result;
  result.ok = true;
  result.folder = folder.string();
  result.capture_json = (folder / "capture.json").string();
  result.capture_txt = (folder / "capture.txt").string();
  result.ui_json = (folder / "ui_panels.json").string();
  result.summary = summary;
  result.identity = identity;
  return result;
}

std::string dump_delivery_line(const delivery::DumpDeliveryStatus& status) {
  if (status.skipped) return "DUMPS: envio pulado — " + *status.skipped;
  std::vector<std::string> parts;
  if (status.telegram) {
    parts.push_back(status.telegram->result.ok ? "Telegram OK"
                                               : "Telegram: " + status.telegram->result.error);
  }
  if (status.email) {
    parts.push_back(status.email->ok ? "E-mail OK" : "E-mail: " + status.email->error);
  }
  // The overall flag decides the wording, and the channel parts still show a failure: "DUMPS:
  // enviado — Telegram OK · E-mail: timeout".
  if (status.ok) return "DUMPS: enviado — " + (parts.empty() ? "ok" : common::join(parts, " · "));
  std::string line = "DUMPS: envio falhou — ";
  // An overall error replaces the channel details; without one they are listed, or "falha" if no
  // channel was tried.
  if (status.error && !status.error->empty()) {
    line += *status.error;
  } else {
    line += parts.empty() ? "falha" : common::join(parts, " · ");
  }
  // The local ZIP is mentioned on the failure line alone, since the skipped and sent cases have
  // already returned.
  if (status.kept_zip) line += " · ZIP local: " + status.kept_zip->string();
  return line;
}

}  // namespace orvo::window
