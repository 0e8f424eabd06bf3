// The result of a run as upper-case text, shared by every verdict, stage and report of the
// program. Constants and one pure helper; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvo::verdict {

// One of the four codes below from every verdict of this program; stored results may also hold
// "ABORTED" or "CANCELLED" (shown as cancelled), and "OK" or "PASSOU" (taken as a pass).
using VerdictCode = std::string;

inline constexpr std::string_view VERDICT_PASS = "PASS";
inline constexpr std::string_view VERDICT_FAIL = "FAIL";
inline constexpr std::string_view VERDICT_INCONCLUSIVE = "INCONCLUSIVE";
inline constexpr std::string_view VERDICT_INTERRUPTED = "INTERRUPTED";

// "OK", "PASS" or "PASSOU" in any letter case.
bool is_pass_like(std::string_view result);

}  // namespace orvo::verdict
