/*
 * A table of texts and limits is run through the cut, checking both the exact result and that its
 * length, closing tags included, stays within the limit.
 */
#include "delivery/html_cut.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace orvo::delivery {
namespace {

TEST(CutHtml, BacksOffToABoundaryAndClosesWhatIsOpen) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    std::string want;
  };
  // The nested case leaves room for one letter: "<b><i>" takes 6 and "</i></b>" takes 8, so "a"
  // brings the total to exactly 15. In "<b>xy</b>z" with 8, "y" would make 5 plus 4.
  const Case cases[] = {
      {"fits unchanged", "<b>a &amp; b</b>", 16, "<b>a &amp; b</b>"},
      {"inside an entity", "ab&amp;cd", 5, "ab"},
      {"right after an entity", "ab&amp;cd", 7, "ab&amp;"},
      {"inside a start tag", "ab<code>x</code>", 5, "ab"},
      {"inside an end tag", "<b>xy</b>z", 8, "<b>x</b>"},
      {"open element closed within the limit", "<b>abcdefgh</b>", 10, "<b>abc</b>"},
      {"nested elements closed innermost first", "<b><i>abcdef</i></b>", 15, "<b><i>a</i></b>"},
      {"closed element needs no end tag", "<b>a</b>bcdef", 10, "<b>a</b>bc"},
      {"code points, not bytes", "ãããã<b>x</b>", 3, "ããã"},
      {"a lone ampersand counts as text", "a & b c", 4, "a & "},
  };
  for (const auto& c : cases) {
    const std::string got = cut_html(c.text, c.max);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_LE(common::codepoint_count(got), c.max) << c.name;
  }
}

}  // namespace
}  // namespace orvo::delivery
