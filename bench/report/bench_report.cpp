// Time to write the report files of a long run (4,800 samples, 600 event-log lines): the HTML
// page, the laudo and the browser's PDF, each set against a cost measured in the same run, namely
// writing the same report as indented JSON the way the report writer does (streamed in pieces to a
// temporary file that is renamed) and, for the PDF, the same browser printing a one-line page (its
// start-up and shut-down, which no page can avoid), in alternating pairs. Then the JSON write at
// 10,000 to 100,000 samples (a day sampled every second), per sample, to show it stays linear.
// Copies of the report a timed writer needs are made off the clock.
// Usage: orvo_bench_report [keep_folder]  (the files are kept there when given)
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <vector>

#include "../machine_load.h"
#include "common/json.h"
#include "platform/files.h"
#include "platform/process.h"
#include "verdict/html_report.h"
#include "verdict/pdf_report.h"
#include "verdict/report_generation.h"

namespace {

using namespace orvo;
using common::Json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvo::bench::load_average;

constexpr int kSamples = 4800;
constexpr int kLogLines = 600;

Json long_run(int sample_count = kSamples) {
  Json samples = Json::array();
  for (int i = 0; i < sample_count; ++i) {
    const double s = i * 0.75;
    const bool hot = i % 400 > 380;
    samples.push_back({{"second", s},
                       {"cpu_percent", 92.0 + 6 * std::sin(i / 50.0)},
                       {"cpu_frequency_mhz", hot ? 2100.0 : 3600.0 + 50 * std::cos(i / 30.0)},
                       {"cpu_temperature_c", 70.0 + 15 * std::sin(i / 200.0)},
                       {"cpu_package_power_w", 88.5},
                       {"cpu_fan_rpm", 2400},
                       {"memory_percent", 71.2},
                       {"gpu_percent", 98.0},
                       {"gpu_temperature_c", i % 97 == 0 ? Json() : Json(64.0 + i % 9)},
                       {"gpu_memory_percent", 80.0},
                       {"gpu_power_w", 170.0 + i % 13},
                       {"gpu_clock_mhz", 1850.0 - i % 40},
                       {"gpu_memory_clock_mhz", 7000.0},
                       {"battery_percent", 100.0 - i / 96.0},
                       {"battery_rate_w", -35.5},
                       {"throttling", hot},
                       {"ssd_temp_c", 44.0}});
  }
  Json events = Json::array();
  Json throttling = Json::array();
  for (int i = 0; i < kLogLines; ++i) {
    const bool hot = i % 25 == 0;
    events.push_back(fmt::format(
        "{:02}:{:02}:{:02}  {}", 10 + i / 3600, i / 60 % 60, i % 60,
        hot ? "CPU: Clock caiu para 58% do máximo"
            : "GPU: fase mats · região R0" + std::to_string(i % 8) + " <ok> & verificada"));
    if (hot) {
      throttling.push_back({{"second", i * 6.0},
                            {"thermal", true},
                            {"power_related", false},
                            {"message", "Clock caiu para 58% do máximo"},
                            {"reason", "thermal"}});
    }
  }
  return {
      {"application", "Orvo Vantrex 1.1.76"},
      {"generated_at", "2026-03-01T14:05:09"},
      {"test", "COMPLETO"},
      {"result", "FAIL"},
      {"elapsed_seconds", kSamples * 0.75},
      {"identity",
       {{"hostname", "BANCADA-07"},
        {"manufacturer", "Fabricante"},
        {"model", "Modelo X15"},
        {"serial", "SN123"},
        {"serial_label", "Service Tag"},
        {"bios", "1.2.3"},
        {"os", "Windows 11 Pro"}}},
      {"mats", Json::object()},
      {"mats_summary", "OK (6 ciclo(s))"},
      {"inventory",
       {{"cpu", {{"name", "Processador 8C"}, {"cores", 8}, {"logical", 16}}},
        {"memory", {{"total_gb", 32}, {"slots_used", 2}, {"slots_total", 4}}},
        {"gpu", {{"name", "GPU 8 GB"}, {"vram_mb", 8192}}}}},
      {"storage", {{{"model", "SSD 1 TB"}, {"health_remaining_percent", 97}, {"media_errors", 0}}}},
      {"throttling_events", throttling},
      {"errors", {"limite térmico CPU: 96 °C"}},
      {"events", events},
      {"samples", samples},
      {"findings",
       {{{"severity", "critical"},
         {"title", "Limite térmico CPU atingido"},
         {"message", "96 °C"}}}}};
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

double ms_of(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Median of n timed runs, in milliseconds; `setup` runs before each, off the clock.
double median_ms(
    int n, const std::function<void()>& f, const std::function<void()>& setup = [] {}) {
  std::vector<double> t;
  for (int i = 0; i < n; ++i) {
    setup();
    t.push_back(ms_of(f));
  }
  return median(t);
}

// The report writer's way: indented JSON streamed in pieces into a temporary file, renamed.
void write_json(const fs::path& path, const Json& report) {
  platform::write_file_atomic_in_pieces(path, [&report](const platform::PieceSink& put) {
    common::dump_in_pieces(report, {.indent = 2}, put);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const bool keep = argc > 1;
  const fs::path folder =
      keep ? fs::path(argv[1])
           : fs::temp_directory_path() / fmt::format("orvo_bench_report_{}", ::getpid());
  fs::create_directories(folder);
  const Json base = long_run();

  Json report = base;
  const double json_ms =
      median_ms(7, [&] { write_json(folder / "teste_20260301_140509.json", report); });
  fs::path html;
  const double html_ms = median_ms(
      7, [&] { html = verdict::generate_html_report(report, folder); }, [&] { report = base; });
  fmt::print("long run: {} samples, {} log lines, JSON {:.0f} KiB, HTML {:.0f} KiB\n", kSamples,
             kLogLines, fs::file_size(folder / "teste_20260301_140509.json") / 1024.0,
             fs::file_size(html) / 1024.0);
  fmt::print("JSON report write      {:8.1f} ms\n", json_ms);
  fmt::print("HTML report write      {:8.1f} ms   {:5.1f} x the JSON write\n", html_ms,
             html_ms / json_ms);

  const double laudo_ms = median_ms(
      7, [&] { verdict::generate_laudo_pdf(report, folder); }, [&] { report = base; });
  fmt::print("laudo PDF write        {:8.1f} ms   {:5.1f} x the JSON write\n", laudo_ms,
             laudo_ms / json_ms);

  const fs::path trivial = folder / "trivial.html";
  platform::write_file_atomic(trivial, "<!DOCTYPE html><html><body>x</body></html>");
  std::optional<fs::path> pdf, trivial_pdf;
  std::vector<double> trivial_t, pdf_t, ratios;
  for (int pair = 0; pair < 5; ++pair) {
    double t = 0, r = 0;
    if (pair % 2 == 0) {
      t = ms_of([&] { trivial_pdf = verdict::try_generate_pdf(trivial); });
      r = ms_of([&] { pdf = verdict::try_generate_pdf(html); });
    } else {
      r = ms_of([&] { pdf = verdict::try_generate_pdf(html); });
      t = ms_of([&] { trivial_pdf = verdict::try_generate_pdf(trivial); });
    }
    trivial_t.push_back(t);
    pdf_t.push_back(r);
    ratios.push_back(r / t);
  }
  const double trivial_ms = median(trivial_t), pdf_ms = median(pdf_t);
  if (pdf && trivial_pdf) {
    const auto info = platform::run_process({"pdfinfo", pdf->string()});
    std::string pages = "?";
    if (const auto p = info.out.find("Pages:"); p != std::string::npos) {
      pages = info.out.substr(p + 6, info.out.find('\n', p) - p - 6);
      pages.erase(0, pages.find_first_not_of(' '));
    }
    fmt::print("browser, one-line page {:8.1f} ms\n", trivial_ms);
    fmt::print(
        "browser PDF            {:8.1f} ms   {:5.2f} x the one-line page ({} pages, {:.0f} KiB; "
        "median of {} alternating pairs, aim <= 1.3)\n",
        pdf_ms, median(ratios), pages, fs::file_size(*pdf) / 1024.0, ratios.size());
  } else {
    fmt::print("browser PDF            no browser printed the page\n");
  }

  fmt::print("JSON report write by samples (streamed; report built off the clock):\n");
  double first_per_sample = 0;
  for (const int n : {10000, 20000, 50000, 100000}) {
    const Json big = long_run(n);
    const fs::path path = folder / fmt::format("teste_{}.json", n);
    const double ms = median_ms(3, [&] { write_json(path, big); });
    const double per_sample_us = ms * 1000.0 / n;
    if (first_per_sample == 0) first_per_sample = per_sample_us;
    fmt::print(
        "  {:>7} samples  {:8.1f} ms  {:6.2f} us/sample  {:5.2f} x the 10,000-sample cost "
        "per sample  ({:.0f} MB)\n",
        n, ms, per_sample_us, per_sample_us / first_per_sample, fs::file_size(path) / 1e6);
  }
  fmt::print("(load average {})\n", load_average());
  if (!keep) fs::remove_all(folder);
  return 0;
}
