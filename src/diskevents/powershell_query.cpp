#include <fmt/format.h>

#include <ctime>

#include "common/text.h"
#include "diskevents/event_fetcher.h"
#include "diskevents/event_query_scripts.h"
#include "diskevents/event_scoop_os.h"
#include "diskevents/hw_event_records.h"

namespace orvo::diskevents {
namespace {

std::string local_text(SystemTime t) {
  scoop_os::LocalTime lt;
  scoop_os::local_time(std::chrono::system_clock::to_time_t(t), lt);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", lt.year, lt.month, lt.day,
                     lt.hour, lt.minute, lt.second);
}

}  // namespace

std::string event_query_script(EventFlavor flavor, const std::string& start_local) {
  const std::string head = fmt::format(
      "$ErrorActionPreference = 'Stop'\n"
      "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8\n"
      "$start = [datetime]::ParseExact('{}', 'yyyy-MM-ddTHH:mm:ss', "
      "[Globalization.CultureInfo]::InvariantCulture)\n",
      start_local);
  return head + std::string(detail::EVENT_QUERY_EMIT) +
         std::string(flavor == EventFlavor::whea ? detail::EVENT_QUERY_WHEA
                                                 : detail::EVENT_QUERY_GPU);
}

template <typename Event>
EventFetcher<Event> powershell_event_fetcher(platform::Runner runner) {
  return [runner = std::move(runner)](SystemTime start) -> FetchResult<Event> {
    constexpr EventFlavor flavor = kFlavorOf<Event>;
    constexpr bool gpu = flavor == EventFlavor::gpu;
    const auto script = event_query_script(flavor, local_text(start));
    std::vector<std::string> argv =
        gpu ? std::vector<std::string>{"powershell",
                                       "-NoProfile",
                                       "-NonInteractive",
                                       "-ExecutionPolicy",
                                       "Bypass",
                                       "-Command",
                                       script}
            : std::vector<std::string>{
                  "powershell.exe",   "-NoLogo", "-NoProfile", "-NonInteractive",
                  "-ExecutionPolicy", "Bypass",  "-Command",   script};
    platform::RunOptions opts;
    opts.timeout = std::chrono::seconds(gpu ? 20 : 25);
    const auto res = runner(argv, opts);
    FetchResult<Event> r;
    if (res.status == platform::RunResult::Status::could_not_start ||
        res.status == platform::RunResult::Status::timed_out) {
      if (gpu) {
        r.ok = false;
        r.error = res.error.empty() ? "consulta de eventos falhou" : res.error;
      }
      return r;
    }
    std::string out = res.out;
    if (gpu) {
      // Undecodable output fails the cycle; the WHEA watcher replaces bad bytes.
      if (!common::is_valid_utf8(common::strip_utf8_bom(out))) {
        r.ok = false;
        r.error = "saída da consulta de eventos com bytes inválidos";
        return r;
      }
      if (common::trim(out).empty()) {
        if (res.exit_code != 0 && !common::trim(res.err).empty()) {
          r.ok = false;
          r.error = common::cut_codepoints(common::decode_output(res.err), 400);
        }
        return r;
      }
    } else {
      out = common::decode_output(out);
    }
    return parse_event_query_output<Event>(out);
  };
}

template EventFetcher<GpuWindowsEvent> powershell_event_fetcher<GpuWindowsEvent>(platform::Runner);
template EventFetcher<WheaEvent> powershell_event_fetcher<WheaEvent>(platform::Runner);

}  // namespace orvo::diskevents
