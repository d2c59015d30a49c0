#include <gtest/gtest.h>

#include "base/utf8.h"

namespace tessarin {
namespace {

struct TruncateCase {
  std::string text;
  size_t n;
  std::string expected;
};

TEST(TruncateChars, CutsWholeCharactersNeverBytes) {
  const std::string four_byte = "\xF0\x9F\x98\x80";  // U+1F600
  const TruncateCase cases[] = {
      {"", 3, ""},
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {four_byte + four_byte + four_byte, 2, four_byte + four_byte},
      {"h\xC3\xA9llo", 2, "h\xC3\xA9"},
      {"\xE2\x82\xAC" "x", 1, "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_chars(c.text, c.n), c.expected) << "text " << c.text << " n " << c.n;
  }
}

TEST(CharCount, CountsScalarValues) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("abc"), 3u);
  EXPECT_EQ(char_count("\xF0\x9F\x98\x80\xC3\xA9"), 2u);
}

TEST(TrimWhiteSpace, RemovesTheWhiteSpaceSetAsWholeCharacters) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xC2\x85\xC2\xA0x\xE1\x9A\x80", "x"},                    // U+0085, U+00A0, U+1680
      {"\xE2\x80\x80\xE2\x80\x8A" "x\xE2\x80\xA8\xE2\x80\xA9", "x"},  // U+2000, U+200A, U+2028, U+2029
      {"\xE2\x80\xAFx\xE2\x81\x9F\xE3\x80\x80", "x"},            // U+202F, U+205F, U+3000
      // Not White_Space: zero-width space U+200B, byte-order mark U+FEFF, Mongolian vowel separator U+180E.
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
      {"\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},
      {"   ", ""},
      {"", ""},
      // U+00A0 is White_Space, but the same last byte inside U+0160 must not be taken for it.
      {"x\xC5\xA0", "x\xC5\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.expected) << c.text;
}

TEST(LossyUtf8, ReplacesInvalidSequencesOnly) {
  EXPECT_EQ(lossy_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong '/'
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // cut at the end
}

}  // namespace
}  // namespace tessarin
