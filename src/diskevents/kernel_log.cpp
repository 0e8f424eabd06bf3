#include "diskevents/kernel_log.h"

#include "common/regex.h"
#include "common/text.h"

namespace orvo::diskevents {
namespace {

using common::Regex;

std::string lower(std::string_view s) { return common::to_lower(s); }

std::optional<std::string> whea_provider(const std::string& t) {
  static const Regex mce(R"(\[hardware error\].*machine check|machine check events logged)");
  static const Regex edac(R"(\bedac\b.*\b(ce|ue)\b|\bedac\b.*error)");
  static const Regex aer(R"(\baer:.*(severity=|error received))");
  if (mce.search(t)) return "mce";
  if (edac.search(t)) return "EDAC";
  if (aer.search(t)) return "PCIe AER";
  return std::nullopt;
}

std::optional<std::string> gpu_provider(const std::string& t) {
  static const Regex xid(R"(nvrm: xid)");
  static const Regex amd(R"(amdgpu.*(ring \S+ timeout|gpu reset|reset begin|timed out))");
  static const Regex i915(R"(i915.*(gpu hang|resetting chip|reset))");
  if (xid.search(t)) return "nvidia";
  if (amd.search(t)) return "amdgpu";
  if (i915.search(t)) return "i915";
  return std::nullopt;
}

// The kernel's own words decide the WHEA kind; "uncorrected" is tested before "corrected".
WheaEventKind kernel_whea_kind(const std::string& t) {
  static const Regex ue(R"(uncorrect|fatal|\bue\b)");
  static const Regex ce(R"(corrected|\bce\b)");
  if (ue.search(t)) return WheaEventKind::uncorrectable;
  if (ce.search(t)) return WheaEventKind::corrected;
  return WheaEventKind::other;
}

}  // namespace

template <typename Event>
std::optional<Event> kernel_line_event(std::string_view text) {
  constexpr bool gpu = kFlavorOf<Event> == EventFlavor::gpu;
  const auto t = lower(text);
  const auto provider = gpu ? gpu_provider(t) : whea_provider(t);
  if (!provider) return std::nullopt;
  Event e;
  e.provider = *provider;
  e.level = "kernel";
  e.message = clean_event_message(text, gpu ? 800 : 500, gpu);
  if constexpr (gpu) {
    e.kind = classify_gpu_kind(e.provider, std::nullopt, e.message);
  } else {
    e.kind = kernel_whea_kind(t);
  }
  return e;
}

template std::optional<GpuWindowsEvent> kernel_line_event<GpuWindowsEvent>(std::string_view);
template std::optional<WheaEvent> kernel_line_event<WheaEvent>(std::string_view);

}  // namespace orvo::diskevents
