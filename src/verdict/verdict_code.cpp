/*
 * Compares a whole result, upper-cased, against the three words taken as a pass.
 */
#include "verdict/verdict_code.h"

#include "common/text.h"

namespace orvo::verdict {

bool is_pass_like(std::string_view result) {
  const std::string r = common::to_upper(result);
  return r == "OK" || r == VERDICT_PASS || r == "PASSOU";
}

}  // namespace orvo::verdict
