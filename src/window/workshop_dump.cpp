/*
 * Captures a machine's sensor report on a detached thread, then joins it with the texts the
 * window's tabs hold and saves both as JSON and plain text. start_workshop_dump_async copies what
 * the thread needs, the thread fills one CaptureOutcome, and finish_dump takes it over on the UI
 * thread. There the storage refresh has to precede the reading of the tabs, and both precede the
 * writing. A failing panel or drive listing becomes text in the dump or a progress line, while a
 * failed capture, folder or file write ends in a result with an error.
 */
#include "window/workshop_dump.h"

#include <fmt/format.h>
#include <pthread.h>

#include <QPointer>
#include <array>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/clock.h"
#include "common/regex.h"
#include "common/text.h"
#include "delivery/workshop_profile.h"
#include "diskevents/records/benchmark_volume.h"
#include "diskevents/scratch.h"
#include "diskevents/storage.h"
#include "inventory/report_identity.h"
#include "platform/files.h"
#include "sensors/sensor_bridge.h"
#include "window/dispatcher.h"
#include "window/main_window.h"

namespace orvo::window {

namespace fs = std::filesystem;
using common::Json;
namespace probe = sensors::sensor_probe;

namespace {

// Every tab but the events tab, in tab order.
constexpr std::array<std::string_view, 7> kDumpPanels{
    "CPU", "MEMÓRIA", "GPU", "MOTHERBOARD", "ARMAZENAMENTO", "BATERIA", "COMPLETO"};

// The file names in this text repeat those used in write_dump_files, so a rename has to be made in
// both places.
constexpr std::string_view kReadMe =
    "DUMP Orvo Vantrex — sensores + textos das abas\n"
    "Envie esta pasta (zip) para mapear OEM/fans/temp.\n"
    "Se dump_delivery.json estiver configurado e houver internet,\n"
    "o app pode enviar automaticamente por Telegram e/ou e-mail.\n"
    "Arquivos: capture.json (completo), capture.txt (resumo),\n"
    "ui_panels.json / ui_panels.txt (o que a UI mostrou).\n";

// Treats missing and blank values alike, so callers can fall through to their next source with a
// plain test.
std::optional<std::string> text_of(const Json& j, std::string_view key) {
  const auto v = common::get_string(j, key);
  if (!v) return std::nullopt;
  std::string t = common::trim(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

// Strings are returned bare because dumping them as JSON would add quotes and escapes; numbers,
// booleans and nested values take their JSON form.
std::string cell_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return common::dump(v);
}

std::string what_of(const std::exception_ptr& e) {
  return common::exception_text(e, "falha desconhecida");
}

// Turns the writer's error text into an exception led by the file's name, so the first failed
// write stops the sequence in write_dump_files.
void write_or_throw(const fs::path& path, std::string_view data) {
  const std::string err = platform::write_file_atomic(path, data);
  if (!err.empty()) throw std::runtime_error(path.filename().string() + ": " + err);
}

// A plain folder, made when missing; a link or a file at that name is refused.
void ensure_plain_dir(const fs::path& dir) {
  std::error_code ec;
  // symlink_status looks at the name itself and does not follow it, so a link to a real folder is
  // still seen as a link and refused below. A status that cannot be read is neither not_found nor
  // directory and is refused as well.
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

// Used when the services carry no list_storage of their own. It runs on the capture thread, and
// whatever it throws ends up as the listing's error text.
DumpStorageListing list_storage_now() {
  DumpStorageListing out;
  out.devices = diskevents::devices_as_dicts(diskevents::list_storage_devices());
  for (const auto& v : diskevents::list_benchmark_volumes()) out.volumes.push_back(to_json(v));
  return out;
}

// Filled completely on the capture thread before it is handed to the UI thread, which only reads
// it; that order is what makes a lock unnecessary.
struct CaptureOutcome {
  probe::CaptureReport report;
  std::optional<DumpStorageListing> storage;  // listed only when the storage tab exists
};

// The UI-thread half: storage refresh, panel texts, identity, files.
void finish_dump(OrvoStressApp& window, const CaptureOutcome& outcome, const DumpDone& done,
                 const std::function<void(const std::string&)>& post_progress) {
  DumpResult result;
  try {
    post_progress("Atualizando SMART / unidades…");
    // This comes before collect_ui_panels so that the storage tab's exported texts can reflect the
    // new listing. A failed listing or refresh is only reported as progress, and the dump goes on.
    if (outcome.storage) {
      if (outcome.storage->error) {
        post_progress("SMART: " + *outcome.storage->error);
      } else {
        try {
          window.apply_dump_storage(outcome.storage->devices, outcome.storage->volumes);
        } catch (const std::exception& e) {
          post_progress(std::string("SMART: ") + e.what());
        }
      }
    }
    post_progress("Lendo textos das abas…");
    const Json panels = collect_ui_panels(window);
    const Json identity = dump_identity(window, probe::to_json(outcome.report.summary));
    const auto& services = window.services();
    // The time is read once and passed down, so the folder's stamp and the bundle's generated_at
    // come from the same moment.
    const std::tm now = services.dump.local_now ? services.dump.local_now() : common::local_now();
    result = write_dump_files(dumps_root(services.delivery_folders.app_dir), outcome.report,
                              identity, panels, now);
    post_progress("DUMP salvo: " + fs::path(result.folder).filename().string());
  } catch (...) {
    // Something may still throw after write_dump_files has returned, so the result is cleared
    // first; an error is never paired with ok or with leftover paths.
    result = DumpResult{};
    result.error = what_of(std::current_exception());
  }
  // Kept outside the try, so success and failure share this single call and an exception from done
  // is not mistaken for a failed dump.
  done(result);
}

}  // namespace

namespace detail {

// With "A_ (B)", the replacement of other characters gives "A__B_", collapsing gives "A_B_" and
// stripping gives "A_B". Null and blank values skip these steps and become "notebook". The cut
// comes last, so it also applies to that fallback and can leave a "_" at the end.
std::string safe_token(const Json& value, std::size_t limit) {
  static const common::Regex other(R"([^\p{L}\p{N}_-]+)");
  static const common::Regex underscores("_+");
  std::string text = value.is_null() ? "" : cell_text(value);
  text = common::trim(text);
  if (!text.empty()) {
    text = underscores.replace_all(other.replace_all(text, "_"), "_");
    const auto first = text.find_first_not_of('_');
    text = first == std::string::npos ? ""
                                      : text.substr(first, text.find_last_not_of('_') + 1 - first);
  }
  if (text.empty()) text = "notebook";
  return common::cut_codepoints(text, limit);
}

std::optional<std::string> marketing_name(const Json& summary, const Json& identity) {
  // The key outranks the source: a marketing_name in identity wins over a product_name in summary.
  // Within one key, summary is asked first.
  for (std::string_view key : {"marketing_name", "product_name", "sku_marketing"}) {
    for (const Json* j : {&summary, &identity}) {
      if (auto v = text_of(*j, key)) return v;
    }
  }
  auto sku = common::get_string(summary, "system_sku");
  // The identity's SKU is read only when the summary's is missing or blank, not when the summary's
  // merely lacks the marker.
  if (!sku || common::trim(*sku).empty()) sku = common::get_string(identity, "system_sku");
  if (sku) {
    // The name is what follows the first "_FM_", whose length is the 4 skipped here:
    // "AB_12_FM_Book 5" gives "Book 5". A SKU with nothing after the marker yields no name.
    if (const auto at = sku->find("_FM_"); at != std::string::npos) {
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
  // Maker and model prefer identity over summary, the reverse of the order in marketing_name.
  auto either = [&](std::string_view key) {
    auto v = text_of(identity, key);
    return v ? v : text_of(summary, key);
  };
  const auto maker_text = either("manufacturer");
  const auto model_text = either("model");
  const auto mk = detail::marketing_name(summary, identity);
  const std::string maker = detail::safe_token(common::opt(maker_text), 16);
  const std::string model = detail::safe_token(mk ? Json(*mk) : common::opt(model_text), 36);
  const std::string type = detail::safe_token(common::opt(model_text), 12);
  const std::string stamp = probe::detail::file_stamp(local_time);
  // The type is added only when a marketing name was found and does not already contain it,
  // ignoring case. Maker "Acme", name "Book 5" and model "20XY" give "Acme_Book_5_20XY_" plus the
  // stamp; with the name "Book 20xy" the type is left out. Without a marketing name the model
  // token already comes from the same text.
  if (mk && common::to_lower(model).find(common::to_lower(type)) == std::string::npos) {
    return fmt::format("{}_{}_{}_{}", maker, model, type, stamp);
  }
  return fmt::format("{}_{}_{}", maker, model, stamp);
}

std::string format_ui_txt(const Json& panels) {
  std::vector<std::string> lines{"=== UI PANELS (texto) ===", ""};
  for (const auto& [key, entry] : panels.items()) {
    // Top-level notes such as "_snapshot_error" are plain strings, so they are skipped here and
    // appear only in the JSON files.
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
        // Tested before the heading is added, so a malformed grid leaves no empty section behind.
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
        // The conditional produces a temporary array that the loop keeps alive until it ends. When
        // "rows" is missing the array is empty and only the tree's heading is printed.
        for (const Json& row : rows ? *rows : Json::array()) {
          if (!row.is_object()) continue;
          std::vector<std::string> pairs;
          // A row holding Name "A" and Temp 40 becomes "    - Name=A | Temp=40".
          for (const auto& [heading, value] : row.items()) {
            pairs.push_back(heading + "=" + cell_text(value));
          }
          lines.push_back("    - " + common::join(pairs, " | "));
        }
      }
    }
    if (auto err = common::get_nonempty_string(entry, "error")) lines.push_back("  error: " + *err);
    lines.emplace_back("");
  }
  return common::join(lines, "\n");
}

Json collect_ui_panels(OrvoStressApp& window) {
  const AppServices& services = window.services();
  Json out = Json::object();
  // One reading is shared by all the tabs, so their texts describe the same moment. If it fails,
  // the reason is recorded and the tabs are exported without a refresh.
  std::optional<sensors::Snapshot> snapshot;
  try {
    if (!services.read_snapshot) throw std::runtime_error("leitura de telemetria indisponível");
    snapshot = services.read_snapshot();
  } catch (...) {
    out["_snapshot_error"] = what_of(std::current_exception());
  }
  LiveExtra extra;
  try {
    if (!services.sensor_snapshot) throw std::runtime_error("leitura de sensores indisponível");
    extra.values["sensor_snapshot"] = sensors::to_json(services.sensor_snapshot());
  } catch (...) {
    out["_sensors_error"] = what_of(std::current_exception());
  }

  for (std::string_view view : kDumpPanels) {
    const std::string key(view);
    try {
      // Checked before ensure_panel, so no battery panel is requested on a machine without a
      // battery; the entry says why it was skipped.
      if (key == "BATERIA" && !window.has_battery()) {
        out[key] = {{"panel", key}, {"skipped", "sem bateria"}};
        continue;
      }
      BaseTestPanel* panel = window.ensure_panel(key);
      if (panel == nullptr) {
        out[key] = {{"panel", key}, {"error", "painel nao criado"}};
        continue;
      }
      std::optional<std::string> live_error;
      if (snapshot) {
        // A copy for each panel keeps the throttle state, added for the CPU tab alone, out of the
        // values the later tabs receive.
        LiveExtra mine = extra;
        if (key == "CPU") mine.values["throttle"] = sensors::to_json(window.throttle_state());
        // The flag is raised only around update_live. The inner catch makes sure it is lowered
        // again after a throw, and lets the panel's present texts be exported together with the
        // error.
        panel->force_live = true;
        try {
          panel->update_live(*snapshot, &mine);
        } catch (...) {
          live_error = what_of(std::current_exception());
        }
        panel->force_live = false;
      }
      Json entry = panel->export_ui_snapshot();
      if (live_error) entry["update_live_error"] = *live_error;
      out[key] = std::move(entry);
    } catch (...) {
      // Replaces the whole entry, so one failing tab costs only its own texts and the loop moves
      // on to the next.
      out[key] = {{"panel", key}, {"error", what_of(std::current_exception())}};
    }
  }

  try {
    out["_identity"] =
        to_json(inventory::build_report_identity(window.inventory().read_motherboard()));
  } catch (...) {
    out["_identity_error"] = what_of(std::current_exception());
  }
  return out;
}

Json dump_identity(OrvoStressApp& window, const Json& summary) {
  Json identity;
  try {
    identity = to_json(inventory::build_report_identity(window.inventory().read_motherboard()));
  } catch (...) {
    // The fallback has to be an object, because the operator's fields are added by key below.
    identity = summary.is_object() ? summary : Json::object();
  }
  try {
    // The operator's details are optional: if the profile cannot be loaded, the identity is
    // returned as it stands. display_name is preferred, and workshop_name is used only when it is
    // empty.
    const delivery::UserProfile profile =
        delivery::load_profile(window.services().delivery_folders);
    if (!profile.email.empty()) identity["operator_email"] = profile.email;
    const std::string name =
        !profile.display_name.empty() ? profile.display_name : profile.workshop_name;
    if (!name.empty()) identity["operator_name"] = name;
  } catch (...) {
  }
  return identity;
}

DumpResult write_dump_files(const fs::path& root, const probe::CaptureReport& report,
                            const Json& identity, const Json& panels, const std::tm& local_time) {
  const Json summary = probe::to_json(report.summary);
  const fs::path folder = root / dump_folder_name(identity, summary, local_time);
  // The dated folder gets the same check as its parent, so a link or file already at that name
  // stops the dump before anything is written.
  ensure_plain_dir(folder);

  // The bundle and the panel text are built before the first write, so a failure while building
  // them leaves no files in the folder.
  Json bundle = Json::object();
  bundle["application"] = report.application;
  bundle["generated_at"] = probe::detail::iso_seconds(local_time);
  bundle["folder"] = folder.string();
  bundle["identity"] = identity;
  bundle["api"] = probe::to_json(report);
  bundle["ui_panels"] = panels;
  const std::string ui_txt = format_ui_txt(panels);

  write_or_throw(folder / "capture.json", common::dump_pretty(bundle));
  write_or_throw(folder / "ui_panels.json", common::dump_pretty(panels));
  write_or_throw(folder / "ui_panels.txt", ui_txt);
  write_or_throw(folder / "capture.txt", probe::format_txt(report) + "\n\n" + ui_txt);
  write_or_throw(folder / "LEIA-ME.txt", kReadMe);

  DumpResult result;
  // Reached only after all the writes have succeeded, since each of them throws on failure.
  result.ok = true;
  result.folder = folder.string();
  result.capture_json = (folder / "capture.json").string();
  result.capture_txt = (folder / "capture.txt").string();
  result.ui_json = (folder / "ui_panels.json").string();
  result.summary = summary;
  result.identity = identity;
  return result;
}

void start_workshop_dump_async(OrvoStressApp& window, DumpDone done, DumpProgress progress) {
  UiDispatcher& ui = UiDispatcher::instance();
  // Created on the UI thread and copied into each queued call; the capture thread passes it along
  // without looking inside.
  const QPointer<QObject> guard(&window);
  auto post_progress = [&ui, guard, progress](const std::string& text) {
    ui.hand_back(guard, [progress, text] {
      if (progress) progress(text);
    });
  };
  // The services and the storage tab's presence are read here, before the thread starts, because
  // the thread must not touch the window.
  const WorkshopDumpServices services = window.services().dump;
  const bool list_storage = window.panels().count("ARMAZENAMENTO") > 0;
  std::thread([&ui, guard, services, list_storage, done = std::move(done), post_progress] {
    pthread_setname_np(pthread_self(), "WorkshopDump");
    // Shared ownership lets the queued call keep the report alive after this thread has ended,
    // without copying it.
    auto outcome = std::make_shared<CaptureOutcome>();
    try {
      post_progress("Capturando WMI / OEM / SensorHelper…");
      outcome->report = services.run_capture ? services.run_capture(post_progress)
                                             : probe::run_capture(post_progress);
      if (list_storage) {
        // A failed drive listing is stored as data, so it does not reach the outer catch and
        // discard a good capture.
        try {
          outcome->storage = services.list_storage ? services.list_storage() : list_storage_now();
        } catch (...) {
          outcome->storage = DumpStorageListing{.error = what_of(std::current_exception())};
        }
      }
    } catch (...) {
      DumpResult failed;
      failed.error = what_of(std::current_exception());
      ui.hand_back(guard, [done, failed] { done(failed); });
      return;
    }
    ui.hand_back(guard, [guard, outcome, done, post_progress] {
      // There is no null test here: the code relies on hand_back dropping the call once the
      // guarded window is gone. The cast is valid because the guard was made from an
      // OrvoStressApp.
      auto* window = static_cast<OrvoStressApp*>(guard.data());
      finish_dump(*window, *outcome, done, post_progress);
    });
  }).detach();
}

// A skip outranks everything else. On failure the overall error is preferred to the channel texts:
// with no such error, Telegram ok and an e-mail error of "timeout", the line reads "DUMPS: envio
// falhou — Telegram OK · E-mail: timeout". The path of a kept ZIP is added only to failure lines.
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
  if (status.ok) return "DUMPS: enviado — " + (parts.empty() ? "ok" : common::join(parts, " · "));
  std::string line = "DUMPS: envio falhou — ";
  if (status.error && !status.error->empty()) {
    line += *status.error;
  } else {
    line += parts.empty() ? "falha" : common::join(parts, " · ");
  }
  if (status.kept_zip) line += " · ZIP local: " + status.kept_zip->string();
  return line;
}

}  // namespace orvo::window
