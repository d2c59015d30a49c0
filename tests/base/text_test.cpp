/*
 * Tests the UTF-8 helpers with table-driven rows of escaped bytes, so each row shows exactly which
 * bytes go in and come out. Truncation and counting must work in whole characters, trimming must
 * follow the Unicode White_Space set, and lossy decoding must turn each maximal invalid subpart
 * into one U+FFFD.
 */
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
  // The rows cover empty text, a zero limit, and limits at or past the length, which return the
  // text whole. They also cover multibyte input: a limit of 2 keeps two four-byte characters,
  // which is 8 bytes, not 2 bytes.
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
  // Six bytes go in and two characters come out: one four-byte sequence and one two-byte sequence.
  EXPECT_EQ(char_count("\xF0\x9F\x98\x80\xC3\xA9"), 2u);
}

TEST(TrimWhiteSpace, RemovesTheWhiteSpaceSetAsWholeCharacters) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Whitespace inside the text stays. Only the leading and trailing runs are removed, and text
  // that is all whitespace trims to empty.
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

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpartOnce) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;  // "?" stands for U+FFFD
  };
  // An empty expected value means the bytes are valid and must come back unchanged.
  const Case cases[] = {
      {"valid two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", ""},
      {"largest scalar value", "\xF4\x8F\xBF\xBF", ""},
      {"U+FFFD itself", "\xEF\xBF\xBD", ""},
      {"lone continuation bytes", "a\x80\xBF" "b", "a??b"},
      {"F5..FF are never lead bytes", "\xF5\xF8\xFE\xFF", "????"},
      {"F5 with continuations", "\xF5\x80\x80\x80", "????"},
      {"five-byte form", "\xF8\x88\x80\x80\x80", "?????"},
      {"two-byte overlong", "\xC0\xAF\xC1\xBF", "????"},
      {"three-byte overlong", "\xE0\x80\xAF", "???"},
      {"four-byte overlong", "\xF0\x80\x80\xAF", "????"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"two-byte cut at the end", "x\xC3", "x?"},
      {"three-byte cut at the end", "\xE2\x82", "?"},
      {"four-byte cut at the end", "\xF0\x9F\x98", "?"},
      {"cut before a letter", "\xE2\x82" "a\xF0\x9F" "b", "?a?b"},
      {"cut before another lead", "\xF0\x9F\x98\xF0\x9F\x98\x80", "?\xF0\x9F\x98\x80"},
      // The example in the Unicode standard's chapter on conversion: a, F1 80 80, E1 80, C2, b, 80, c, 80, BF, d.
      {"Unicode example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a???b?c??d"},
  };
  for (const auto& c : cases) {
    std::string expected;
    for (const char ch : std::string(c.expected.empty() ? c.bytes : c.expected)) {
      expected += ch == '?' ? std::string("\xEF\xBF\xBD") : std::string(1, ch);
    }
    // A truncated but well-started sequence gives one replacement, as "\xE2\x82" shows. An
    // overlong, surrogate or out-of-range sequence gives one replacement per byte, because its
    // second byte is already disallowed.
    EXPECT_EQ(lossy_utf8(c.bytes), expected) << c.name;
  }
}

}  // namespace
}  // namespace tessarin
