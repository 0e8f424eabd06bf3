// Test helper: a record written, sent as text and read back is the same record, and writes the
// same text again.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/json.h"

namespace orvo::diskevents::records_test {

template <typename Record, typename Read>
void expect_round_trip(const Record& r, Read read) {
  const std::string text = common::dump(to_json(r));
  SCOPED_TRACE(text);
  const auto parsed = common::parse_json(text);
  ASSERT_TRUE(parsed);
  const Record back = read(*parsed);
  EXPECT_TRUE(back == r);
  EXPECT_EQ(common::dump(to_json(back)), text);
}

}  // namespace orvo::diskevents::records_test
