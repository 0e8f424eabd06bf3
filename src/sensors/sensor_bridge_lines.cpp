// The helper's output protocol: one JSON object per line, progress objects while it starts,
// anything else a reading.
#include "common/json.h"
#include "common/text.h"
#include "sensors/sensor_bridge_detail.h"

namespace orvo::sensors::detail {

using common::Json;

std::optional<HelperLine> classify_helper_line(std::string_view line) {
  const std::string_view trimmed = common::trim_view(line);
  if (trimmed.empty()) return std::nullopt;
  auto parsed = common::parse_json(trimmed);
  if (!parsed) return HelperLine{};  // not JSON: only a sign of life
  if (!parsed->is_object()) return std::nullopt;
  const Json& obj = *parsed;
  const Json& heartbeat = common::member_or_null(obj, "heartbeat");
  const Json& phase = common::member_or_null(obj, "phase");
  HelperLine out;
  if (common::truthy(heartbeat) || common::truthy(phase)) {
    out.kind = HelperLine::Kind::progress;
    if (common::truthy(phase)) {
      out.phase = phase.is_string() ? phase.get<std::string>() : common::dump(phase);
    } else {
      out.phase = "heartbeat";
    }
    return out;
  }
  out.kind = HelperLine::Kind::payload;
  out.payload = std::move(*parsed);
  return out;
}

void read_stream_lines(SensorChild& child, SensorChild::Stream stream,
                       const std::function<void(std::string&&)>& on_line,
                       const std::atomic<bool>& cancel) {
  std::string pending;
  bool overlong = false;  // dropping the rest of a line that grew past the limit
  std::string chunk;
  while (!cancel) {
    chunk.clear();
    const auto got = child.read(stream, &chunk, 100);
    if (got == SensorChild::Read::idle) continue;
    if (got == SensorChild::Read::end) break;
    std::size_t start = 0;
    for (;;) {
      const auto nl = chunk.find('\n', start);
      if (nl == std::string::npos) {
        if (!overlong) pending.append(chunk, start, std::string::npos);
        if (pending.size() > kMaxHelperLineBytes) {
          pending.clear();
          overlong = true;
        }
        break;
      }
      if (!overlong) {
        pending.append(chunk, start, nl - start);
        on_line(common::sanitize_utf8(pending));
      }
      pending.clear();
      overlong = false;
      start = nl + 1;
    }
  }
  // A last line without its line feed still counts once the stream has ended.
  if (!cancel && !overlong && !pending.empty()) on_line(common::sanitize_utf8(pending));
  child.close_stream(stream);
}

}  // namespace orvo::sensors::detail
