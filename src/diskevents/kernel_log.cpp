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
std::string kernel_whea_kind(const std::string& t) {
  static const Regex ue(R"(uncorrect|fatal|\bue\b)");
  static const Regex ce(R"(corrected|\bce\b)");
  if (ue.search(t)) return "uncorrectable";
  if (ce.search(t)) return "corrected";
  return "other";
}

}  // namespace

std::optional<HwEvent> kernel_line_event(std::string_view text, EventFlavor flavor) {
  const auto t = lower(text);
  const auto provider = flavor == EventFlavor::whea ? whea_provider(t) : gpu_provider(t);
  if (!provider) return std::nullopt;
  HwEvent e;
  e.provider = *provider;
  e.level = "kernel";
  const bool gpu = flavor == EventFlavor::gpu;
  e.message = clean_event_message(text, gpu ? 800 : 500, gpu);
  e.kind = gpu ? classify_gpu_kind(e.provider, std::nullopt, e.message) : kernel_whea_kind(t);
  return e;
}

}  // namespace orvo::diskevents
