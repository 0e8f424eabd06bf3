#include "common/text.h"

#include <gtest/gtest.h>

namespace orvo::common {
namespace {

TEST(Text, UnicodeCasePairs) {
  const std::pair<const char*, const char*> pairs[] = {{"não", "NÃO"},
                                                       {"é", "É"},
                                                       {"ç", "Ç"},
                                                       {"memória", "MEMÓRIA"},
                                                       {"pré-voo", "PRÉ-VOO"},
                                                       {"ação útil", "AÇÃO ÚTIL"},
                                                       {"abc123", "ABC123"}};
  for (const auto& [lower, upper] : pairs) {
    EXPECT_EQ(to_upper(lower), upper) << lower;
    EXPECT_EQ(to_lower(upper), lower) << upper;
  }
}

TEST(Text, InvalidUtf8IsReplacedNeverThrown) {
  EXPECT_EQ(sanitize_utf8("ok\xFF!"), "ok\xEF\xBF\xBD!");
  EXPECT_EQ(sanitize_utf8("\xC3"), "\xEF\xBF\xBD");  // truncated sequence
  EXPECT_EQ(sanitize_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(sanitize_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
  EXPECT_EQ(sanitize_utf8("não"), "não");
  EXPECT_TRUE(is_valid_utf8("ação"));
  EXPECT_FALSE(is_valid_utf8("a\x80"));
  EXPECT_EQ(to_upper("n\xFFo"), "N\xEF\xBF\xBDO");
}

TEST(Text, CutsAtCodePointsNotBytes) {
  EXPECT_EQ(cut_codepoints("ação", 2), "aç");
  EXPECT_EQ(cut_codepoints("ação", 10), "ação");
  EXPECT_EQ(cut_codepoints("ação", 0), "");
  EXPECT_EQ(codepoint_count("ação"), 4u);
}

TEST(Text, HtmlEscape) {
  EXPECT_EQ(html_escape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#x27;");
  EXPECT_EQ(html_escape("\"'", false), "\"'");
}

TEST(Text, DecodesToolOutput) {
  EXPECT_EQ(decode_output("\xEF\xBB\xBF{\"a\":1}"), "{\"a\":1}");
  const std::string utf16("\xFF\xFE{\0\xE7\0}\0", 8);
  EXPECT_EQ(decode_output(utf16), "{ç}");
  const std::string bare16("O\0K\0!\0\n\0", 8);
  EXPECT_EQ(decode_output(bare16), "OK!\n");
  EXPECT_EQ(cp1252_to_utf8("a\xE7\x80"), "aç€");
}

TEST(Text, SplitTrimJoin) {
  EXPECT_EQ(split("a;;b", ';'), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split_lines("x\r\ny\n"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(join({"a", "b"}, " + "), "a + b");
  EXPECT_TRUE(contains_icase("Hello World", "WORLD"));
  EXPECT_TRUE(contains_any("self-test has begun", {"unsupported", "has begun"}));
  EXPECT_FALSE(contains_any("Has Begun", {"has begun", "failed"}));  // case as given
  EXPECT_FALSE(contains_any("anything", {}));
  EXPECT_EQ(replace_all("a-b-c", "-", "--"), "a--b--c");
}

}  // namespace
}  // namespace orvo::common
