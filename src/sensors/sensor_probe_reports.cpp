// The two report files of a capture. The model comes from the firmware, so it is reduced to a
// safe file-name token before it becomes part of a path.
#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

#include "common/clock.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/files.h"
#include "sensors/sensor_probe.h"

namespace orvo::sensors::sensor_probe {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTokenLength = 40;

void write_or_throw(const fs::path& path, std::string_view data) {
  const std::string err = platform::write_file_atomic(path, data);
  if (!err.empty()) {
    throw std::runtime_error(
        fmt::format("não foi possível gravar {}: {}", common::path_text(path), err));
  }
}

bool token_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::string detail::iso_seconds(const std::tm& t) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

std::string detail::file_stamp(const std::tm& t) {
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, t.tm_sec);
}

std::string detail::model_token(std::string_view model) {
  const std::string text = common::sanitize_utf8(model.empty() ? "notebook" : model);
  std::string token;
  for (std::size_t i = 0; i < text.size() && token.size() < kTokenLength;) {
    const auto c = static_cast<unsigned char>(text[i]);
    // One "_" per character, however many bytes it takes.
    std::size_t len = 1;
    if (c >= 0xF0) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC0) {
      len = 2;
    }
    token += token_char(c) ? static_cast<char>(c) : '_';
    i += len;
  }
  return token;
}

std::string report_base_name(std::string_view model, const std::tm& local_time) {
  return "sensor_capture_" + detail::model_token(model) + "_" + detail::file_stamp(local_time);
}

std::pair<fs::path, fs::path> write_reports(const CaptureReport& report) {
  return write_reports(report, reports_dir(), common::local_now());
}

std::pair<fs::path, fs::path> write_reports(const CaptureReport& report, const fs::path& folder,
                                            const std::tm& local_time) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) {
    const std::string why = ec ? ec.message() : "não é uma pasta";
    throw std::runtime_error(
        fmt::format("não foi possível criar a pasta {}: {}", common::path_text(folder), why));
  }
  const std::string base = report_base_name(report.summary.model, local_time);
  const fs::path json_path = folder / (base + ".json");
  const fs::path txt_path = folder / (base + ".txt");
  write_or_throw(json_path, common::dump(to_json(report), {.indent = 2}));
  write_or_throw(txt_path, format_txt(report));
  return {json_path, txt_path};
}

}  // namespace orvo::sensors::sensor_probe
