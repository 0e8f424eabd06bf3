// smartctl's full text and JSON reports of one drive saved beside each other, for a technician
// who wants the raw figures.
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstdint>

#include "common/text.h"
#include "diskevents/smart_logs.h"
#include "platform/files.h"

namespace orvo::diskevents {

namespace fs = std::filesystem;
using common::Json;

namespace {

constexpr std::size_t kNamePartLength = 40;

// The drive's part of the file names: only ASCII letters, digits, "-" and "_" survive (every
// other character, a path separator or a dot included, becomes "_"), so a serial can never
// lead the files out of their folder.
std::string name_part(const Json& dict) {
  std::string raw;
  for (const char* key : {"serial", "model"}) {
    if (auto s = common::get_string(dict, key); s && !s->empty()) {
      raw = *s;
      break;
    }
  }
  if (raw.empty()) raw = "disco";
  std::string out;
  for (std::size_t i = 0; i < raw.size() && out.size() < kNamePartLength;) {
    const std::uint32_t c = common::next_codepoint(raw, i);  // a bad byte is one "_"
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    out += keep ? static_cast<char>(c) : '_';
  }
  return out;
}

std::string local_stamp(std::chrono::system_clock::time_point t) {
  return fmt::format("{:%Y%m%d_%H%M%S}", fmt::localtime(std::chrono::system_clock::to_time_t(t)));
}

}  // namespace

SmartDumpResult export_smart_text_dump(const StorageDevice& device, const fs::path& dest_dir,
                                       const SmartDumpOptions& options) {
  return export_smart_text_dump(detail::as_device_dict(device), dest_dir, options);
}

SmartDumpResult export_smart_text_dump(const Json& device, const fs::path& dest_dir,
                                       const SmartDumpOptions& options) {
  fs::create_directories(dest_dir);
  const Json dict = detail::as_device_dict(device);
  const auto now = options.now ? options.now() : std::chrono::system_clock::now();
  const auto base = fmt::format("smart_{}_{}", name_part(dict), local_stamp(now));

  SmartDumpResult result;
  auto save = [&](const fs::path& path, std::string_view data) {
    if (platform::write_file_atomic(path, data).empty())
      result.paths.push_back(detail::path_text(path));
  };
  for (const auto& attempt : detail::smartctl_open_attempts(dict, options.tool)) {
    const auto r = detail::run(attempt.command({"-a"}), {.timeout = std::chrono::seconds(45),
                                                         .runner = options.tool.runner});
    if (!r || common::trim(r->out).empty()) continue;
    save(dest_dir / (base + ".txt"), r->out);
    break;
  }
  if (const auto report =
          detail::smartctl_json(dict, {"-a", "-l", "error", "-l", "selftest"}, options.tool)) {
    save(dest_dir / (base + ".json"), common::dump(*report, {.indent = 2}));
  }
  result.ok = !result.paths.empty();
  result.message = result.ok ? fmt::format("Dump SMART salvo ({} arquivo(s)).", result.paths.size())
                             : "Não foi possível exportar o SMART.";
  return result;
}

}  // namespace orvo::diskevents
