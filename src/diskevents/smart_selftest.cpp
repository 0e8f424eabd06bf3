/*
 * Runs a drive's firmware self-test by calling smartctl and reading its text and exit codes. Start
 * and abort go through the candidate commands in order until one is accepted, while poll condenses
 * the diagnostic logs into one status. A whole run builds on these three: it notes the newest log
 * entry, starts the test, then polls until the test ends, the stop check fires, the grace period
 * passes without a sign of it, or the deadline comes. The first reading must precede the start,
 * since a new entry is recognised only by differing from it. The StorageDevice overloads convert
 * and forward to the JSON ones.
 */
#include "diskevents/smart_selftest.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <tuple>

#include "common/text.h"

namespace orvo::diskevents {

using common::Json;
using Outcome = SelfTestRunResult::Outcome;

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kRawTailLines = 6;

bool has(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// What smartctl said, both streams, trimmed.
std::string answer_of(const platform::RunResult& r) {
  auto text = r.out;
  // Errors go after the normal output, so a search from the end, as in last_line_or_code, meets
  // them first. With no normal output the leading newline is trimmed away.
  if (!r.err.empty()) text += "\n" + r.err;
  return common::trim(text);
}

std::vector<std::string> lines_of(const std::string& answer) {
  // An empty answer gives no lines at all, whatever split_lines makes of an empty string.
  return answer.empty() ? std::vector<std::string>{} : common::split_lines(answer);
}

// The tool's last line that says what went wrong: its closing hints on how to call it ("Use
// smartctl -h to get a usage summary") are no reason.
std::string last_line_or_code(const std::string& answer, const platform::RunResult& r) {
  const auto lines = lines_of(answer);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string line = common::trim(*it);
    if (line.empty() || line.starts_with("Use smartctl -h") ||
        line.starts_with("Please specify device type")) {
      continue;
    }
    return line;
  }
  // Reached when the answer is empty or holds nothing but blank lines and hints; exit code 2 then
  // reads "código 2".
  return fmt::format("código {}", r.exit_code);
}

// A missing key and an empty string both come back as nullopt, so callers have one case for "not
// known".
std::optional<std::string> nonempty_text(const Json& dict, std::string_view key) {
  auto s = common::get_string(dict, key);
  return s && !s->empty() ? s : std::nullopt;
}

std::string kind_label(std::string_view kind) {
  if (kind == "long") return "Long (pode levar horas)";
  if (kind == "conveyance") return "Conveyance";
  if (kind == "offline") return "Offline";
  return "Short (~1–2 min)";
}

using EntryKey = std::tuple<std::string, std::string, std::optional<std::int64_t>>;

// Identifies a log entry by value, to tell whether the newest one has changed. Two entries with
// equal kind and status still differ if their hours do, and nullopt for an empty log differs from
// any entry, so a drive's very first entry counts as a change.
std::optional<EntryKey> key_of(const std::optional<SelfTestEntry>& e) {
  if (!e) return std::nullopt;
  return EntryKey{e->kind, e->status, e->when_hours};
}

// A log entry that tells the test was cut short (by the host, a reset or a command) rather than
// run to its end: such a run neither passed nor failed.
bool cut_short(std::string_view status) {
  const auto s = common::to_lower(status);
  // Matching on word stems covers variants: "Aborted by host" and "Interrupted (host reset)" both
  // count as cut short.
  return has(s, "abort") || has(s, "interrupt");
}

}  // namespace

// ---- Start, poll, abort.

SelfTestStartResult start_firmware_self_test(const StorageDevice& device, std::string_view kind,
                                             const SmartToolOptions& options) {
  return start_firmware_self_test(detail::as_device_dict(device), kind, options);
}

SelfTestStartResult start_firmware_self_test(const Json& device, std::string_view kind,
                                             const SmartToolOptions& options) {
  const Json dict = detail::as_device_dict(device);
  SelfTestStartResult r;
  r.kind = common::to_lower(common::trim(kind));
  // An unknown kind is replaced before it reaches the command line, so smartctl is given one of
  // these four words and no other text from the caller.
  if (r.kind != "long" && r.kind != "short" && r.kind != "offline" && r.kind != "conveyance") {
    r.kind = "short";
  }
  r.model = detail::device_model(dict);
  // Returns before any command is sent; started stays unset, so a whole run on such a drive ends
  // as not_started.
  if (detail::is_likely_usb_device(dict)) {
    r.message = "USB: self-test do firmware não é confiável nesta ponte.";
    return r;
  }

  // Holds the reason of the latest failed attempt and is overwritten by each one; this first text
  // survives only when there was no attempt to make.
  std::string last_error = "smartctl ausente";
  for (const auto& attempt : detail::smartctl_open_attempts(dict, options)) {
    const auto res =
        detail::run(attempt.command({"-t", r.kind}), {.timeout = 30s, .runner = options.runner});
    if (!res) {
      last_error = "falha ao executar smartctl";
      continue;
    }
    const auto answer = answer_of(*res);
    const auto lower = common::to_lower(answer);
    const bool exited = res->status == platform::RunResult::Status::exited;
    const bool clean_exit = exited && res->exit_code == 0;
    // Any one sign is enough: exit code 0, exit code 4, or a phrase announcing the start. The
    // phrases count even if the process did not exit normally, the codes only if it did.
    const bool started =
        clean_exit || (exited && res->exit_code == 4) ||
        common::contains_any(lower, {"has begun", "self-test has begun", "testing has begun",
                                     "command has been issued"});
    const bool refused = common::contains_any(
        lower, {"unsupported", "not supported", "permission denied", "unable to", "failed to"});
    // Refusal is tested before success, so an answer with exit code 0 that says "not supported"
    // moves on to the next attempt. The words "has begun" outweigh a refusal phrase, because a
    // warning such as "unable to" may stand beside a test that did start; trying again would then
    // send a second start command.
    if (refused && !has(lower, "has begun")) {
      last_error = last_line_or_code(answer, *res);
      continue;
    }
    if (started) {
      r.ok = true;
      r.started = true;
      r.serial = nonempty_text(dict, "serial");
      r.device = common::get_string(dict, "device");
      r.message = fmt::format(
          "Teste {} iniciado em {}. O disco testa a si mesmo — não apaga arquivos do cliente.",
          kind_label(r.kind), r.model);
      const auto lines = lines_of(answer);
      const auto from = lines.size() > kRawTailLines ? lines.size() - kRawTailLines : 0;
      r.raw_tail =
          common::join({lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end()}, "\n");
      return r;
    }
    last_error = last_line_or_code(answer, *res);
  }
  r.message = "Não iniciou o self-test: " + last_error;
  return r;
}

SelfTestPollResult poll_firmware_self_test(const StorageDevice& device,
                                           const SmartToolOptions& options) {
  return poll_firmware_self_test(detail::as_device_dict(device), options);
}

SelfTestPollResult poll_firmware_self_test(const Json& device, const SmartToolOptions& options) {
  const auto diag = read_smart_diagnostic_logs(device, options);
  SelfTestPollResult p;
  p.ok = diag.ok;
  p.in_progress = diag.current.in_progress;
  p.status_pt = diag.current.status_pt.empty() ? diag.summary : diag.current.status_pt;
  p.percent = diag.current.percent;
  // The front entry is taken as the newest; change detection in a whole run relies on that order.
  if (!diag.selftest_entries.empty()) p.latest = diag.selftest_entries.front();
  p.summary = diag.summary;
  p.model = diag.model;
  p.serial = diag.serial;
  if (!p.in_progress) {
    // Completed means no more than "no test is reported running". It is also set when the logs
    // could not be read, so look at ok before taking it for the end of a test.
    p.completed = true;
    if (p.latest) {
      p.failed = p.latest->failed;
      p.status_pt = p.latest->status_pt;
      p.kind = p.latest->kind;
    } else {
      p.failed = false;
      p.status_pt = diag.current.status_pt.empty() ? "Sem histórico de self-test neste disco"
                                                   : diag.current.status_pt;
    }
  }
  return p;
}

SelfTestAbortResult abort_firmware_self_test(const StorageDevice& device,
                                             const SmartToolOptions& options) {
  return abort_firmware_self_test(detail::as_device_dict(device), options);
}

SelfTestAbortResult abort_firmware_self_test(const Json& device, const SmartToolOptions& options) {
  const Json dict = detail::as_device_dict(device);
  SelfTestAbortResult r;
  r.model = detail::device_model(dict);
  for (const auto& attempt : detail::smartctl_open_attempts(dict, options)) {
    const auto res =
        detail::run(attempt.command({"-X"}), {.timeout = 20s, .runner = options.runner});
    if (!res) continue;
    const auto lower = common::to_lower(answer_of(*res));
    const bool clean_exit =
        res->status == platform::RunResult::Status::exited && res->exit_code == 0;
    // A nonzero exit still counts when the text speaks of an abort or cancellation. A true ok says
    // the request was sent, not that the drive has been seen to stop.
    if (clean_exit || has(lower, "abort") || has(lower, "cancelled") || has(lower, "canceled")) {
      r.ok = true;
      r.message = fmt::format("Pedido de cancelamento enviado para {}.", r.model);
      return r;
    }
  }
  r.message = "Não foi possível cancelar o self-test.";
  return r;
}

// ---- A whole run.

SelfTestRunResult run_firmware_self_test(const StorageDevice& device, std::string_view kind,
                                         const StopCheck& stop, const ProgressFn& progress,
                                         std::optional<double> timeout_s, double poll_s,
                                         const SelfTestRunHost& host) {
  return run_firmware_self_test(detail::as_device_dict(device), kind, stop, progress, timeout_s,
                                poll_s, host);
}

SelfTestRunResult run_firmware_self_test(const Json& device, std::string_view kind,
                                         const StopCheck& stop, const ProgressFn& progress,
                                         std::optional<double> timeout_s, double poll_s,
                                         const SelfTestRunHost& host) {
  const Json dict = detail::as_device_dict(device);
  const auto& tool = host.tool;
  const auto now = [&] { return host.clock ? host.clock() : common::steady_seconds(); };
  const auto wait = [&](double seconds) {
    if (host.sleep) {
      host.sleep(seconds);
    } else {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
  };
  const std::string phase(kSelfTestPhase);

  SelfTestRunResult r;
  r.kind = kind.empty() ? "short" : common::to_lower(kind);
  const std::string& test = r.kind;
  const double timeout = timeout_s ? *timeout_s : (test == "short" ? 720.0 : 28800.0);

  // The key copies its strings, so it outlives the temporary poll result it is taken from.
  const auto before = key_of(poll_firmware_self_test(dict, tool).latest);

  r.start = start_firmware_self_test(dict, test, tool);
  if (!r.start.started) {
    r.outcome = Outcome::not_started;
    r.message = r.start.message.empty() ? "Self-test não iniciado" : r.start.message;
    return r;
  }

  notify(progress, phase, 0.02);
  const double begin = now();
  const double deadline = begin + timeout;
  // Time allowed for a first sign of the test. With the 720 s default it ends 90 s after the
  // start; with a 60 s time-out it coincides with the deadline.
  const double grace_end = begin + std::min(90.0, timeout);
  // The floor of 1 s keeps a zero or negative poll_s from turning the loop into a stream of
  // smartctl calls.
  const double interval = std::max(1.0, poll_s);
  wait(1.5);

  bool progress_seen = false;
  while (now() < deadline) {
    // Asked before the poll, so a stop raised during a wait takes effect once that wait ends,
    // without another reading first.
    if (is_stopped(stop)) {
      abort_firmware_self_test(dict, tool);
      r.outcome = Outcome::stopped;
      r.message = "Self-test cancelado pelo operador.";
      return r;
    }
    // The newest reading is stored in the result and each round replaces it, so every way out of
    // the loop reports the last poll made; poll refers to that stored copy.
    const auto& poll = r.poll.emplace(poll_firmware_self_test(dict, tool));
    if (poll.in_progress) {
      progress_seen = true;
      const double fraction = poll.percent ? static_cast<double>(*poll.percent) / 100.0 : 0.15;
      // The clamp leaves 1.0 to the final report: 0 percent shows as 0.05, 100 percent as 0.95,
      // and a running test without a figure as 0.15.
      notify(progress, phase, std::clamp(fraction, 0.05, 0.95));
      wait(interval);
      continue;
    }
    // A drive that was seen testing and then gives no reading has not told how the test ended;
    // taking the silence for the end would report an unknown result as a pass.
    if (progress_seen && !poll.ok) {
      // If the silence lasts, the loop goes on to the deadline and the run ends as timed_out.
      wait(interval);
      continue;
    }
    const bool changed = poll.latest && key_of(poll.latest) != before;
    if (progress_seen || changed) {
      r.outcome = Outcome::finished;
      // Only a changed entry may supply the verdict; otherwise a failure logged by an earlier test
      // would be charged to this one.
      r.failed = changed && poll.latest->failed;
      r.stopped = changed && cut_short(poll.latest->status);
      r.ok = !r.failed && !r.stopped;
      r.latest = poll.latest;
      auto text = changed ? poll.latest->status_pt : poll.status_pt;
      if (text.empty()) text = "Self-test concluído";
      r.message = r.failed ? fmt::format("Self-test {}: FALHOU — {}", test, text)
                           : fmt::format("Self-test {}: {}", test, text);
      notify(progress, phase, 1.0);
      return r;
    }
    // Neither progress nor a new entry has appeared so far. Once the grace period is over the run
    // ends as opaque, where ok means the command was accepted and says nothing about the medium.
    if (now() >= grace_end) {
      r.outcome = Outcome::opaque;
      r.ok = true;
      r.message = fmt::format(
          "Self-test {}: comando aceito pelo disco. Este modelo não mostra progresso/histórico "
          "(comum em NVMe) — confie no SMART + verify sob carga.",
          test);
      notify(progress, phase, 1.0);
      return r;
    }
    notify(progress, phase, 0.08);
    wait(interval);
  }

  abort_firmware_self_test(dict, tool);
  r.outcome = Outcome::timed_out;
  const auto minutes =
      std::isfinite(timeout) ? static_cast<long long>(std::floor(timeout / 60)) : 0;
  r.message = fmt::format("Self-test {} demorou demais (>{} min) — cancelado.", test, minutes);
  return r;
}

}  // namespace orvo::diskevents
