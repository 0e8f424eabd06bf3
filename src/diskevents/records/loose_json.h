// Readers of the loosely typed JSON that outside programs print (smartctl, the PowerShell
// queries, saved collections): numbers that arrive as text, texts that arrive as numbers, values
// several keys or levels deep. Each reader's rule is in its comment; none throws. The typed
// getters of common/json.h are for the program's own records.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace orvo::diskevents::detail {

using common::Json;

// The value at the key when `j` is an object and the value is not null.
const Json* present_member(const Json& j, std::string_view key);
// The value at the end of the key path, null included; nullptr as soon as a step is not an
// object or lacks the key.
const Json* nested(const Json& mapping, std::initializer_list<std::string_view> keys);
// The first of the keys whose value is neither missing, null nor the empty text.
const Json* first(const Json& mapping, std::initializer_list<std::string_view> keys);

// common::number_or_numeric_text, also for a missing value.
std::optional<double> number_or_numeric_text(const Json& value);
std::optional<double> number_or_numeric_text(const Json* value);
// Whole JSON numbers exactly; anything else number_or_numeric_text gives, truncated toward zero;
// absent beyond 64 bits.
std::optional<std::int64_t> integer(const Json& value);
std::optional<std::int64_t> integer(const Json* value);
// common::scalar_text, also for a missing value.
std::optional<std::string> scalar_text(const Json& value);
std::optional<std::string> scalar_text(const Json* value);

}  // namespace orvo::diskevents::detail
