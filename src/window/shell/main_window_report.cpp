// The files of a finished run: the run report with its keys in their documented order, settled
// before it is written, its HTML report, browser PDF and laudo rendered on the report thread, and
// the two text files of every VRAM scan cycle.
#include <fmt/format.h>
#include <unistd.h>

#include <stdexcept>

#include "common/clock.h"
#include "common/numbers.h"
#include "common/paths.h"
#include "inventory/report_identity.h"
#include "platform/files.h"
#include "runtime/branding.h"
#include "verdict/diagnostics.h"
#include "verdict/fault_locus.h"
#include "verdict/report_generation.h"
#include "verdict/run_verdict.h"
#include "verdict/settled_result.h"
#include "window/dialogs/result_popup_text.h"
#include "window/kit/settings_profiles.h"
#include "window/run/dispatcher.h"
#include "window/run/run_report.h"
#include "window/shell/main_window.h"

namespace orvo::window {

namespace fs = std::filesystem;
using common::Json;

namespace {

// No inventory, or a read that throws, gives an empty object; the keys taken from it then come out
// as null and the report is still written.
Json identity_json(SystemInventoryFacade* inventory) {
  if (!inventory) return Json::object();
  try {
    return inventory::to_json(inventory::build_report_identity(inventory->read_motherboard()));
  } catch (...) {
    return Json::object();
  }
}

// An absent key and a null one look the same to the caller, so the report keeps the key in both
// cases.
Json member_or_null(const Json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return nullptr;
  return *it;
}

Json inventory_json(const Json& identity, SystemInventoryFacade* inventory) {
  Json j = Json::object();
  for (const char* key :
       {"hostname", "manufacturer", "model", "serial", "serial_label", "bios", "os"}) {
    j[key] = member_or_null(identity, key);
  }
  // Each part has its own try: if the GPU read throws, "gpu" is {} and the other three parts are
  // still filled. The reader runs only after the null check, which is what lets the lambdas below
  // dereference inventory.
  auto read = [&](const char* key, auto&& reader) {
    try {
      j[key] = inventory ? inventory::to_json(reader()) : Json::object();
    } catch (...) {
      j[key] = Json::object();
    }
  };
  read("cpu", [&] { return inventory->read_cpu(); });
  read("memory", [&] { return inventory->read_ram(); });
  read("gpu", [&] { return inventory->read_gpu_extended(); });
  read("motherboard", [&] { return inventory->read_motherboard(); });
  return j;
}

// Sets key, keeping `verdict_override` the last member when the report has one.
void put_before_override(Json& report, const char* key, Json value) {
  const auto it = report.find("verdict_override");
  if (it == report.end()) {
    report[key] = std::move(value);
    return;
  }
  // Moved out before the erase destroys it, then added again so that it lands at the end: {result,
  // verdict_override} plus "findings" becomes {result, findings, verdict_override}.
  Json mark = std::move(*it);
  report.erase("verdict_override");
  report[key] = std::move(value);
  report["verdict_override"] = std::move(mark);
}

// Returns an empty string on success and the failure text otherwise; the callers test for empty.
std::string write_report(const fs::path& path, const Json& report) {
  // In pieces: a long run's report is megabytes, and a text held whole costs its pages twice.
  return platform::write_file_atomic_in_pieces(path, [&report](const platform::PieceSink& put) {
    common::dump_in_pieces(report, {.indent = 2}, put);
  });
}

}  // namespace

// Absent when no folder can be used, with the reason in why. save_report calls the same chooser
// with an empty program folder when it needs the next place.
std::optional<fs::path> OrvoStressApp::report_dir(std::string* why) const {
  return choose_report_dir({services_.app_dir, services_.user_dir, static_cast<long>(::getpid())},
                           why);
}

// Keys are written in the order they are set here, so moving a line moves the key in the file. The
// call empties run_->samples, so a second call for the same run would write a report without
// samples.
Json OrvoStressApp::assemble_report(double elapsed_s, const std::string& result,
                                    const std::string& generated_at) {
  // Stands in when the run has no evidence, so the report still gets its full set of keys. It must
  // outlive the reference bound to it on the next line.
  const verdict::RunEvidence empty;
  const verdict::RunEvidence& evidence = run_->evidence ? run_->evidence->evidence() : empty;
  // A JSON copy that take() empties key by key; taking a key twice would give null the second
  // time. The evidence record itself stays whole and is still read directly below.
  Json ev = verdict::to_json(evidence);
  // Each member of the evidence record goes into the report once: moved, not copied.
  auto take = [&ev](const char* key) { return std::move(ev[key]); };
  SystemInventoryFacade* inv = services_.inventory.get();
  const Json identity = identity_json(inv);

  Json r = Json::object();
  r["application"] = std::string(runtime::APP_NAME) + " " + std::string(runtime::APP_VERSION);
  r["generated_at"] = generated_at;
  r["test"] = run_->test_name;
  r["run_id"] = run_->run_id ? Json(*run_->run_id) : Json();
  r["result"] = result;
  r["elapsed_seconds"] = common::round_half_even(elapsed_s, 1);
  r["cpu_temp_limit_c"] = settings_.bounded(&SettingsVars::temp_limit_var);
  r["gpu_temp_limit_c"] = settings_.bounded(&SettingsVars::gpu_temp_limit_var);
  r["identity"] = identity;
  for (const char* key : {"hostname", "manufacturer", "model", "serial", "bios"}) {
    r[key] = member_or_null(identity, key);
  }
  r["mats"] = run_->mats_files;
  r["mats_summary"] = evidence.mats_summary.empty() ? "não testada" : evidence.mats_summary;
  r["mats_cycles"] = take("mats_cycles");
  r["gpu_profile"] = gpu_options(settings_);
  // An allocation equal to a default-built one is written as {} instead of a record full of
  // defaults.
  r["gpu_allocation"] = evidence.gpu_allocation == engines::VramAllocation{}
                            ? Json::object()
                            : take("gpu_allocation");
  for (const char* key : {"gpu_telemetry", "gpu_engine_reports", "gpu_graphics"})
    r[key] = take(key);
  r["gpu_verdict"] = run_->gpu_verdict ? verdict::to_json(*run_->gpu_verdict) : Json();
  for (const char* key : {"gpu_windows_events", "whea_events", "gpu_alerts", "gpu_tdr_timeline"}) {
    r[key] = take(key);
  }
  r["inventory"] = inventory_json(identity, inv);
  r["adapter"] = adapter_status_ ? Json(*adapter_status_) : Json();
  // The storage panel's lists when it is built; else what the run saw of the drives.
  std::optional<std::vector<Json>> drives;
  std::optional<std::vector<Json>> locks;
  if (BaseTestPanel* storage = built_panel("ARMAZENAMENTO")) {
    try {
      drives = storage->devices_data();
      locks = storage->bitlocker_data();
    } catch (...) {
      // If the second list throws after the first was read, both are dropped, so the drives and
      // their locks come from the same source.
      drives.reset();
      locks.reset();
    }
  }
  // An empty drive list from the panel falls back to what the run saw. The lock list below is
  // tested only for presence, so an empty one from the panel is kept.
  r["storage"] = drives && !drives->empty() ? Json(std::move(*drives)) : take("storage");
  r["storage_benchmark"] = take("storage_benchmark");
  r["bitlocker"] = locks ? Json(std::move(*locks)) : take("bitlocker");
  r["storage_queue"] = nullptr;  // no run of this window measures queue load
  r["throttling_events"] = run_->throttling_events;
  r["battery"] = battery_section(battery_health_, battery_live_);
  r["errors"] = evidence.errors;
  Json events = Json::array();
  for (std::string& line : run_->events.all()) events.push_back(std::move(line));
  r["events"] = std::move(events);
  // Moved: a long run has thousands, and END reads them from the report (finished_samples).
  r["samples"] = Json(std::move(run_->samples));
  // A moved-from vector has no guaranteed content; the clear makes it surely empty.
  run_->samples.clear();
  r["ram_stress"] = take("ram_stress");
  r["ram_consumers"] = ram_consumers_snapshot && !ram_consumers_snapshot->top.empty()
                           ? engines::to_json(*ram_consumers_snapshot)
                           : Json();
  // Null unless something was closed or failed to close: one failure with nothing closed is still
  // written.
  r["ram_consumers_closed"] = ram_consumers_closed && !(ram_consumers_closed->closed.empty() &&
                                                        ram_consumers_closed->failed.empty())
                                  ? engines::to_json(*ram_consumers_closed)
                                  : Json();
  r["stage_results"] = take("stage_results");
  // Reads the evidence record, not ev, whose stage_results were moved out on the line above.
  r["completo_staged"] = !evidence.stage_results.empty();
  return r;
}

// Settles the verdict, fills saved_view, writes the JSON and queues the rendering, in that order.
// The returned string is the settled result and may differ from the one passed in, so the caller
// has to go on with it. It is valid even when the path is absent because nothing could be saved.
std::pair<std::optional<fs::path>, std::string> OrvoStressApp::save_report(
    double elapsed_s, const std::string& result) {
  // Read once, so generated_at and the stamp in the file name show the same moment.
  const std::tm now = common::local_now();
  // Owned jointly by the render task and by finished_samples, which points at the samples array
  // inside it. The whole report therefore stays in memory while either one lives, and the samples
  // are not copied.
  const auto shared = std::make_shared<Json>(assemble_report(elapsed_s, result, iso_local(now)));
  Json& report = *shared;
  // The report thread changes other members only, so END may read the samples while it renders.
  run_->finished_samples = std::shared_ptr<const std::vector<Json>>(
      shared, &report.at("samples").get_ref<const Json::array_t&>());

  // Settled before anything is written, so every file of the run shows the same result.
  const std::string settled = verdict::settle_report(report);
  if (settled != result) {
    if (run_->evidence) {
      // Settling works on the report, so its error list is copied back to keep the run's evidence
      // in step with the file.
      run_->evidence->evidence().errors =
          verdict::detail::texts_of(common::get_array(report, "errors"));
    }
    // No mark gives an empty string, which falls through to the last wording, "evidência dura".
    const std::string mark = common::get_string(report, "verdict_override").value_or("");
    append_event(fmt::format("Veredito corrigido para {}: {} impede PASSOU", settled,
                             mark == verdict::OVERRIDE_INVALID_EVIDENCE ? "evidência inválida"
                             : mark == verdict::OVERRIDE_INCOMPLETE     ? "evidência incompleta"
                                                                        : "evidência dura"));
  }
  std::optional<verdict::FaultLocus> locus;
  // Fills locus as well as the findings, so the locus can be stored only after this call.
  std::vector<verdict::Finding> findings = verdict::build_findings(report, &locus);
  if (locus) verdict::store_fault_locus(report, *locus);
  put_before_override(report, "findings", verdict::to_json(findings));
  // The result window shows this report; it gets it from here rather than reading the file back.
  run_->saved_view = FinishedRun{};
  // The code is checked again against the report, which now holds the findings. This is filled
  // before a folder is chosen, so it exists even if saving fails; only report_path then stays
  // absent.
  run_->saved_view.result = verdict::enforce_pass_integrity(settled, report).code;
  run_->saved_view.findings = std::move(findings);
  run_->saved_view.extras = verdict::build_result_extras(report);

  std::string why;
  const auto dir = report_dir(&why);
  if (!dir) {
    append_event("Relatório: não foi possível salvar — " + why);
    return {std::nullopt, settled};
  }
  fs::path path = *dir / report_file_name(file_stamp(now));
  if (const std::string failed = write_report(path, report); !failed.empty()) {
    append_event("Relatório: falha ao gravar " + path.string() + " — " + failed);
    // A full or failing program folder loses no report: the next place takes it, as it takes
    // the files when the program folder cannot be written at all.
    const auto next =
        choose_report_dir({fs::path(), services_.user_dir, static_cast<long>(::getpid())}, &why);
    // Holds the reason for the final message. With no next place it stays the chooser's text, with
    // the same folder again it becomes "mesma pasta", and after a second write it is that write's
    // failure, or empty when the report was saved.
    std::string again = why;
    if (next && *next != *dir) {
      path = *next / path.filename();
      again = write_report(path, report);
    } else if (next) {
      again = "mesma pasta";
    }
    if (!next || !again.empty()) {
      append_event("Relatório: não foi possível salvar — " + again);
      return {std::nullopt, settled};
    }
    append_event("Relatório: salvo em " + next->string());
  }
  // The hand-back of render_reports compares this path with its own before it files the PDF under
  // the run, so it must be the path finally written, not the first one tried.
  run_->saved_view.report_path = path;
  render_reports(shared, path, run_->cancelled);
  return {path, settled};
}

// From here the report thread changes the shared report: it generates the files, adds their names
// to the JSON and writes that again. Code on the UI thread may read only the samples of it
// meanwhile.
void OrvoStressApp::render_reports(std::shared_ptr<Json> report, const fs::path& json_path,
                                   bool html_only) {
  // Lowered in the hand-back, so a render counts as pending until its outcome has been filed, not
  // just until its files are written.
  ++renders_pending_;
  QPointer<QObject> guard(this);
  // Weak: the report thread never holds a run's record, so none is ever freed there.
  std::weak_ptr<RunState> record = run_;
  // The task touches no member of the window. It only carries this on to the hand-back, together
  // with guard, which turns null when the window is destroyed.
  renderer_->post([this, guard, record, report = std::move(report), json_path, html_only] {
    std::optional<std::string> failure;
    std::optional<fs::path> pdf;
    try {
      const verdict::ReportFiles files =
          verdict::generate_reports(*report, json_path.parent_path(), html_only);
      put_before_override(*report, "report_files", verdict::to_json(files));
      // A failed rewrite is only noted: the JSON from save_report is already on disk, and the
      // search for a PDF goes on.
      if (const std::string failed = write_report(json_path, *report); !failed.empty()) {
        failure = failed;
      }
      std::error_code ec;
      // The laudo comes first and the first file that exists wins: if laudo_pdf is named but not
      // on disk and pdf is, pdf is taken. With ec, a failing check counts as not existing instead
      // of throwing.
      for (const auto& written : {files.laudo_pdf, files.pdf}) {
        if (!pdf && written && fs::exists(common::path_from_text(*written), ec)) {
          pdf = common::path_from_text(*written);
        }
      }
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "erro desconhecido";
    }
    UiDispatcher::instance().hand_back(guard, [this, record, failure, pdf, json_path] {
      --renders_pending_;
      // Null when the run's record is gone by now. If a new run has started, this is still the old
      // one, so the failure line and the PDF do not land on the new run.
      const std::shared_ptr<RunState> run = record.lock();
      // Failure and PDF can come together, as when only the JSON rewrite failed; then the line is
      // logged and the PDF is still offered.
      if (failure) append_event_to(run.get(), "Relatório HTML/PDF: " + *failure);
      if (!pdf) return;
      if (run && run->saved_view.report_path == json_path) run->saved_view.pdf = pdf;
      offer_result_pdf(json_path, *pdf);
    });
  });
}

// Until save_report has run, these are the samples still being collected; afterwards they are the
// array inside the report, since assembling it emptied the run's own list.
const std::vector<Json>& OrvoStressApp::finished_samples(const RunState& run) {
  return run.finished_samples ? *run.finished_samples : run.samples;
}

// Throws when the files cannot be saved, after removing the cycle from the evidence, so a caller
// must expect later cycles to move down: if index 1 of three fails, the old index 2 becomes 1. An
// index past the end, or a run without evidence, does nothing.
void OrvoStressApp::save_mats_files(std::size_t index) {
  if (!run_->evidence || index >= run_->evidence->evidence().mats_cycles.size()) return;
  auto& cycles = run_->evidence->evidence().mats_cycles;
  // A copy, so changes to the list below do not reach the record being written and shown.
  const engines::MatsCycle cycle = cycles[index];
  std::string why;
  const auto dir = report_dir(&why);
  if (!dir) {
    cycles.erase(cycles.begin() + static_cast<std::ptrdiff_t>(index));
    throw std::runtime_error(why);
  }
  const std::int64_t number = mats_file_cycle(cycle, index);
  const auto [report_name, nano_name] = mats_file_names(file_stamp(common::local_now()), number);
  const fs::path report_path = *dir / report_name;
  const fs::path nano_path = *dir / nano_name;
  // A missing text is written as an empty file, so a saved cycle has both of its files.
  for (const auto& [path, text] : {std::pair{report_path, cycle.report_txt.value_or("")},
                                   std::pair{nano_path, cycle.nanoreport_txt.value_or("")}}) {
    if (const std::string failed = platform::write_file_atomic(path, text); !failed.empty()) {
      cycles.erase(cycles.begin() + static_cast<std::ptrdiff_t>(index));
      throw std::runtime_error(path.string() + ": " + failed);
    }
  }
  // Recorded only once both files are written; an earlier failure has already thrown.
  run_->evidence->mats_files_saved(index, report_path.string(), nano_path.string());
  Json history = Json::array();
  for (const auto& c : cycles) history.push_back(engines::to_json(c));
  run_->mats_files = Json::object();
  run_->mats_files["report_txt"] = report_path.string();
  run_->mats_files["nanoreport_txt"] = nano_path.string();
  run_->mats_files["cycles"] = std::move(history);
  // A default allocation leaves the key out here, where assemble_report writes {} for it.
  if (const auto& pool = run_->evidence->evidence().gpu_allocation;
      pool != engines::VramAllocation{}) {
    run_->mats_files["allocation"] = engines::to_json(pool);
  }
  if (BaseTestPanel* gpu = built_panel("GPU")) {
    // The files are already saved and recorded, so a panel that throws costs only its display.
    try {
      gpu->set_mats_report(engines::to_json(cycle));
      std::string patterns;
      for (const auto& p : cycle.patterns) patterns += (patterns.empty() ? "" : ", ") + p;
      Json round = Json::object();
      round["round"] = number;
      round["pattern"] = patterns;
      round["coverage"] = cycle.coverage_percent ? Json(*cycle.coverage_percent) : Json();
      round["errors"] = cycle.total_errors.value_or(0);
      // Only for an unfinished cycle without errors: an unfinished one with 3 errors shows the 3
      // and gets no status. An unknown error count is taken as 0.
      if (!cycle.is_complete() && cycle.total_errors.value_or(0) == 0) round["status"] = "PARCIAL";
      gpu->append_mats_round(round);
    } catch (...) {
    }
  }
  append_event("Varredura VRAM salva: " + nano_name);
}

void OrvoStressApp::show_result_popup(const FinishedRun& run) { show_result_popup(run_, run); }

// The record is passed on to the delayed delivery, so that still concerns the run shown even if
// run_ has been replaced by then.
void OrvoStressApp::show_result_popup(const std::shared_ptr<RunState>& record,
                                      const FinishedRun& run) {
  FinishedRun shown = run;
  // The report just saved is shown from memory. Another path is read back from disk below, and a
  // run without a path is shown as it was passed in.
  if (run.report_path && run.report_path == record->saved_view.report_path) {
    shown.result = record->saved_view.result;
    shown.findings = record->saved_view.findings;
    shown.extras = record->saved_view.extras;
    shown.pdf = record->saved_view.pdf;
  } else if (run.report_path) {
    // Hides the parameter of the same name inside this branch. It stays empty when the file cannot
    // be read or is not a JSON object, and the check below then works without a record.
    Json record = Json::object();
    if (auto text = platform::read_file(*run.report_path)) {
      if (auto parsed = common::parse_json(*text); parsed && parsed->is_object()) {
        record = std::move(*parsed);
      }
    }
    const verdict::VerdictResult check = verdict::enforce_pass_integrity(run.result, record);
    // The file is corrected only when a record was really read: one saying "PASS" that fails the
    // check is rewritten as "FAIL", while an unreadable file is not replaced by a report holding
    // just a result.
    if (check.code == "FAIL" && record.value("result", std::string()) != "FAIL" &&
        !record.empty()) {
      record["result"] = "FAIL";
      (void)write_report(*run.report_path, record);
    }
    shown.result = check.code;
    shown.findings = verdict::build_findings(record);
    shown.extras = verdict::build_result_extras(record);
    // Looked up on disk, since no render of this session filed a PDF for this path under the
    // record.
    shown.pdf = find_result_pdf(*run.report_path);
  }
  if (shown.test_name.empty()) shown.test_name = viewing_key_;
  // The delivery gets the result the window shows, once the window had time to draw itself.
  auto deliver = [this, record, result = shown.result, elapsed = run.elapsed_s,
                  path = run.report_path] { maybe_deliver_result(record, result, elapsed, path); };
  std::string failure;
  try {
    // Delivery is posted only after this returns. If it throws, the plain dialog below takes over
    // and its callback posts the delivery, with a delay of its own.
    if (services_.result_window) services_.result_window(*this, shown);
    scheduler_->post(kResultDeliveryDelayMs, deliver);
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "erro desconhecido";
  }
  // Cleared because the window that failed may already have stored itself here.
  result_popup_ = nullptr;
  services_.dialogs->information(
      this, "Resultado",
      fmt::format("{}\n\n{}\n\nDetalhes indisponíveis ({})\nRelatório: {}", shown.result,
                  shown.test_name.empty() ? "?" : shown.test_name, failure,
                  shown.report_path ? shown.report_path->filename().string() : "?"),
      [this, deliver] { scheduler_->post(kPlainResultDeliveryDelayMs, deliver); });
}

}  // namespace orvo::window
