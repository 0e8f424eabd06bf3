#include "diskevents/kernel_log.h"

#include <algorithm>

#include "common/numbers.h"
#include "common/regex.h"
#include "common/text.h"

namespace orvo::diskevents {
namespace {

using common::Regex;

// How a line's kind is told: fixed by the line's form, or read from its own severity words.
enum class KindRule { fixed, by_words };

template <typename Kind>
struct LineRule {
  const char* provider;
  Regex pattern;  // searched in the lower-cased line
  KindRule rule;
  Kind kind;  // when fixed
};

// The kernel's severity words. "no action required" closes a corrected error, so it is no
// demand for action.
WheaEventKind kind_by_words(const std::string& t) {
  static const Regex ue(
      R"(uncorrect|fatal|unrecoverable|context corrupt|(?<!no )action required|\bue\b)");
  static const Regex ce(R"(corrected|correctable|\bce\b)");
  if (ue.search(t)) return WheaEventKind::uncorrectable;
  if (ce.search(t)) return WheaEventKind::corrected;
  return WheaEventKind::other;
}

// The kind a raw machine-check line states in its MCi_STATUS register ("CPU 0: Machine Check: 0
// Bank 4: a600000000020408"): no valid bit, no error; an uncorrected error that corrupted the
// processor's context is fatal, any other uncorrected one uncorrectable, the rest corrected.
std::optional<WheaEventKind> kind_by_status(const std::string& t) {
  static const Regex status(R"(machine check: \S+ bank \d+: ([0-9a-f]{1,16})\b)");
  const auto m = status.find(t);
  if (!m) return std::nullopt;
  std::uint64_t bits = 0;
  for (const char c : (*m)[1])
    bits = bits << 4 | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  constexpr std::uint64_t kValid = 1ULL << 63;
  constexpr std::uint64_t kUncorrected = 1ULL << 61;
  constexpr std::uint64_t kContextCorrupt = 1ULL << 57;
  if ((bits & kValid) == 0) return WheaEventKind::other;
  if ((bits & kUncorrected) == 0) return WheaEventKind::corrected;
  return (bits & kContextCorrupt) != 0 ? WheaEventKind::fatal : WheaEventKind::uncorrectable;
}

// Hardware-error lines, the first matching rule deciding. The sentence that states an error
// counts, not the register dumps and location lines that follow it.
const std::vector<LineRule<WheaEventKind>>& whea_rules() {
  using K = WheaEventKind;
  static const std::vector<LineRule<K>> rules = [] {
    std::vector<LineRule<K>> r;
    // Firmware-first errors (APEI GHES): the event's severity line.
    r.push_back({"APEI GHES", Regex(R"(\[hardware error\]: event severity: (fatal|recoverable))"),
                 KindRule::fixed, K::uncorrectable});
    r.push_back({"APEI GHES", Regex(R"(\[hardware error\]: event severity: corrected)"),
                 KindRule::fixed, K::corrected});
    r.push_back(
        {"APEI GHES", Regex(R"(\[hardware error\]: event severity:)"), KindRule::fixed, K::other});
    // The AMD decoder's verdict on each machine check.
    r.push_back({"mce",
                 Regex(R"(\[hardware error\]: (corrected error|uncorrected|system fatal error))"),
                 KindRule::by_words, K::other});
    r.push_back({"mce", Regex(R"(\bmce: uncorrected hardware memory error)"), KindRule::fixed,
                 K::uncorrectable});
    r.push_back({"mce",
                 Regex(R"(\[hardware error\].*machine check|machine check events logged|)"
                       R"(fatal (local )?machine check|machine check from unknown source)"),
                 KindRule::by_words, K::other});
    // A memory controller's count of corrected or uncorrected errors.
    r.push_back({"EDAC", Regex(R"(\bedac\b.*(\b(ce|ue)\b|corrected|uncorrected))"),
                 KindRule::by_words, K::other});
    // PCIe AER: the error itself, with or without the "AER:" tag older kernels leave out. The
    // root port's notice of a message received only announces that same error, so it is none.
    r.push_back({"PCIe AER", Regex(R"(pcie bus error: severity=)"), KindRule::by_words, K::other});
    return r;
  }();
  return rules;
}

// Display-driver lines that tell a hang, a time-out or a reset (or its failure) of the GPU.
// Lines that only report a recovery's progress or success add nothing.
const std::vector<LineRule<GpuEventKind>>& gpu_rules() {
  using K = GpuEventKind;
  static const std::vector<LineRule<K>> rules = [] {
    std::vector<LineRule<K>> r;
    r.push_back({"nvidia", Regex(R"(nvrm: xid)"), KindRule::fixed, K::xid});
    r.push_back({"nvidia", Regex(R"(nvrm: .*fallen off the bus)"), KindRule::fixed, K::reset});
    r.push_back({"amdgpu", Regex(R"(amdgpu.*\bring \S+ timeout)"), KindRule::fixed, K::tdr});
    r.push_back({"amdgpu",
                 Regex(R"(amdgpu.*(\bring \S+ reset failed|gpu reset begin|gpu reset(\(\d+\))? )"
                       R"(failed|gpu recovery failed))"),
                 KindRule::fixed, K::reset});
    // Older kernels print the hang without the device: "[drm] GPU HANG: ecode 9:0:0x84df7efc".
    r.push_back(
        {"i915", Regex(R"((i915.*\bgpu hang:|\[drm\] gpu hang: ecode))"), KindRule::fixed, K::tdr});
    r.push_back({"i915", Regex(R"(i915.*(resetting chip|failed to reset chip))"), KindRule::fixed,
                 K::reset});
    r.push_back(
        {"xe", Regex(R"((\bxe [0-9a-f]{4}:|\[drm:xe_).*timedout job)"), KindRule::fixed, K::tdr});
    r.push_back(
        {"xe", Regex(R"((\bxe [0-9a-f]{4}:|\[drm:xe_).*(engine reset|reset started|reset failed))"),
         KindRule::fixed, K::reset});
    r.push_back({"nouveau", Regex(R"(nouveau.*(gpu lockup|sched_error|ctxsw_timeout))"),
                 KindRule::fixed, K::tdr});
    r.push_back({"nouveau", Regex(R"(nouveau.*(scheduled for recovery|reset failed))"),
                 KindRule::fixed, K::reset});
    return r;
  }();
  return rules;
}

template <typename Event>
const auto& rules_for() {
  if constexpr (kFlavorOf<Event> == EventFlavor::gpu) {
    return gpu_rules();
  } else {
    return whea_rules();
  }
}

}  // namespace

template <typename Event>
std::optional<Event> kernel_line_event(std::string_view text) {
  constexpr bool gpu = kFlavorOf<Event> == EventFlavor::gpu;
  const auto t = common::to_lower(text);
  for (const auto& rule : rules_for<Event>()) {
    if (!rule.pattern.search(t)) continue;
    Event e;
    e.provider = rule.provider;
    e.level = "kernel";
    e.message = clean_event_message(text, gpu ? 800 : 500, gpu);
    if constexpr (gpu) {
      e.kind = rule.kind;
    } else {
      if (const auto by_status = kind_by_status(t)) {
        e.kind = *by_status;
      } else {
        e.kind = rule.rule == KindRule::fixed ? rule.kind : kind_by_words(t);
      }
    }
    return e;
  }
  return std::nullopt;
}

template std::optional<GpuWindowsEvent> kernel_line_event<GpuWindowsEvent>(std::string_view);
template std::optional<WheaEvent> kernel_line_event<WheaEvent>(std::string_view);

int kernel_line_error_count(std::string_view text) {
  // "EDAC MC0: 4 CE error on ...".
  static const Regex count(R"(\bedac\b.*?\b(\d{1,9}) (ce|ue)\b)");
  const auto m = count.find(common::to_lower(text));
  if (!m) return 1;
  const auto n = common::parse_int((*m)[1]).value_or(1);
  return static_cast<int>(std::clamp<std::int64_t>(n, 1, kMaxEventsPerKernelLine));
}

}  // namespace orvo::diskevents
