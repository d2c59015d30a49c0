/*
 * Checks the script-style conversions: numbers to text, any JSON value to text or to a number,
 * strings to numbers, and three trims with different white-space sets. Each test walks a table of
 * inputs and expected outputs with EXPECT, so one failing row does not hide the others. Numeric
 * results go through same_number, which treats NaN as equal to NaN and keeps -0 apart from +0.
 */
#include "prompt/text_conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tessarin::prompt {
namespace {

using nlohmann::json;

// NaN and infinity have no literal form, so the expected values are named here.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Equal as the page sees numbers: NaN equals NaN, and -0 differs from +0.
::testing::AssertionResult same_number(double actual, double expected) {
  // Plain == would fail NaN against NaN and would pass -0.0 against 0.0. signbit separates the
  // zeros, so -0.0 against 0.0 is reported.
  const bool same = (std::isnan(actual) && std::isnan(expected)) ||
                    (actual == expected && std::signbit(actual) == std::signbit(expected));
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << actual << " (signbit " << std::signbit(actual) << "), want "
                                       << expected;
}

// The rows sit on the boundaries between fixed and exponent form. 1e20 is written out but 1e21 is
// not. 0.000001 stays fixed while 1e-7 switches to an exponent. -0 prints as "0".
TEST(JsNumberToString, WritesTheShortestDigitsInTheScriptsFourForms) {
  struct Case {
    double x;
    std::string expected;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {100, "100"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.2345678901234568e20, "123456789012345680000"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1.2345e25, "1.2345e+25"},
      {-2.5, "-2.5"},
      {-0.0, "0"},
      {0.0, "0"},
      {1234.5, "1234.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.000001234, "0.000001234"},
      {-1e-7, "-1e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456789, "123456789"},
      {1.5, "1.5"},
      {kNaN, "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
  };
  // The expected text is streamed as the failure message so a failing row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(js_number_to_string(c.x), c.expected) << c.expected;
}

TEST(JsString, ConvertsEveryKindOfValue) {
  struct Case {
    json value;
    std::string expected;
  };
  // Arrays are joined with commas, with null and empty nested arrays giving empty text, and
  // objects become "[object Object]". Integers beyond 2^53 pass through a double. 9007199254740993
  // becomes 9007199254740992, and the largest uint64 prints as 18446744073709552000.
  const Case cases[] = {
      {json::parse(R"([1, null, [2, 3], "a"])"), "1,,2,3,a"},
      {json::object(), "[object Object]"},
      {json::array(), ""},
      {nullptr, "null"},
      {true, "true"},
      {false, "false"},
      {json::parse("9007199254740993"), "9007199254740992"},
      {json::parse("-9007199254740993"), "-9007199254740992"},
      {json::parse("18446744073709551615"), "18446744073709552000"},
      {json::parse("1.0"), "1"},
      {json::parse("-0.0"), "0"},
      {json::parse("1e21"), "1e+21"},
      {"\"quoted\" \xC3\xA9 ", "\"quoted\" \xC3\xA9 "},
      {json::parse(R"([[[]], [null], [{}], true])"), ",,[object Object],true"},
  };
  for (const auto& c : cases) EXPECT_EQ(js_string(c.value), c.expected) << c.value.dump();
}

// Each element is converted separately. A null element gives "" and a nested array is joined, so
// [3, null] gives "3,".
TEST(JsArrayStrings, GivesOneTextPerElementWithNullsEmpty) {
  EXPECT_EQ(js_array_strings(json::parse(R"(["a.js", null, 2, [3, null], {}])")),
            (std::vector<std::string>{"a.js", "", "2", "3,", "[object Object]"}));
  EXPECT_TRUE(js_array_strings(json::array()).empty());
}

TEST(JsToNumber, ConvertsEveryKindOfValue) {
  struct Case {
    json value;
    double expected;
  };
  // Arrays convert through their text. [] gives "" and so 0, ["7"] gives 7, and [1, 2] gives "1,2"
  // and so NaN. An object is always NaN.
  const Case cases[] = {
      {nullptr, 0},
      {false, 0},
      {true, 1},
      {json::array(), 0},
      {json::parse(R"(["7"])"), 7},
      {json::parse(R"([[" 7 "]])"), 7},
      {json::parse("[1, 2]"), kNaN},
      {json::parse("[null]"), 0},
      {json::object(), kNaN},
      {" 12 ", 12},
      {"", 0},
      {"abc", kNaN},
      {json::parse("-3.25"), -3.25},
      {json::parse("-0.0"), -0.0},
      {json::parse("9007199254740993"), 9007199254740992.0},
      {json::parse("18446744073709551615"), 18446744073709551616.0},
  };
  for (const auto& c : cases) EXPECT_TRUE(same_number(js_to_number(c.value), c.expected)) << c.value.dump();
}

TEST(JsStringToNumber, FollowsTheScriptsNumberGrammar) {
  struct Case {
    std::string text;
    double expected;
  };
  // Hex, octal and binary prefixes take no sign, so "-0x10" is NaN. "Infinity" is case-sensitive.
  // Seventeen hex F digits, which is 2^68-1, round to 2^68 = 295147905179352825856. Overflow gives
  // ±Infinity and underflow gives a zero that keeps its sign. Halfway values round to an even
  // mantissa: 9007199254740993 sits between 2^53 and 2^53+2 and goes to 2^53, while ...995 goes up
  // to ...996.
  const Case cases[] = {
      {"  12  ", 12},
      {"\xEF\xBB\xBF\xC2\xA0", 0},  // only U+FEFF and U+00A0
      {"", 0},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0x", kNaN},
      {"0xG", kNaN},
      {"-0x10", kNaN},
      {"+0x10", kNaN},
      {"0o17", 15},
      {"0O17", 15},
      {"0o8", kNaN},
      {"0b101", 5},
      {"0B11", 3},
      {"0b102", kNaN},
      {"0xFFFFFFFFFFFFFFFFF", 295147905179352825856.0},
      {"+5", 5},
      {"-", kNaN},
      {"+", kNaN},
      {"+-1", kNaN},
      {"--1", kNaN},
      {"-Infinity", -kInf},
      {"+Infinity", kInf},
      {"Infinity", kInf},
      {"infinity", kNaN},
      {"Infinityx", kNaN},
      {"inf", kNaN},
      {"NaN", kNaN},
      {"nan", kNaN},
      {"1e", kNaN},
      {"e5", kNaN},
      {"1E+2", 100},
      {"1e-2", 0.01},
      {"1e+", kNaN},
      {"1_000", kNaN},
      {"1,000", kNaN},
      {"1 2", kNaN},
      {"5.", 5},
      {".5", 0.5},
      {".", kNaN},
      {"-.5e1", -5},
      {"00012", 12},
      {"5.25", 5.25},
      {"-0", -0.0},
      {"-0.0e5", -0.0},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0.00001e-320", 0.0},
      {"0.000000001e317", 1e308},
      {"1" + std::string(400, '0'), kInf},
      {"0." + std::string(400, '0') + "1", 0.0},
      {"1e99999999999999999999", kInf},
      {"0e99999999999999999999", 0.0},
      {"4.9406564584124654e-324", 5e-324},
      {"9007199254740993", 9007199254740992.0},  // a tie rounds to even
      {"9007199254740995", 9007199254740996.0},
      {"\t\n 3 \r\xE3\x80\x80", 3},                 // U+3000 is script white space
      {"\xC2\x85" "3", kNaN},                        // U+0085 is not
      {"\xEF\xBC\x93", kNaN},                        // a full-width digit is not a digit
  };
  for (const auto& c : cases) EXPECT_TRUE(same_number(js_string_to_number(c.text), c.expected)) << c.text;
}

TEST(Trims, EachUsesItsOwnWhiteSpaceSetOnWholeCharacters) {
  struct Case {
    std::string text;
    std::string trim;
    std::string trim_end;
    std::string strip;
  };
  // The sequences are named so the rows below stay readable. The test's own comments identify them
  // as U+FEFF, U+0085 and U+3000.
  const std::string feff = "\xEF\xBB\xBF";
  const std::string nel = "\xC2\x85";
  const std::string ideographic = "\xE3\x80\x80";
  // Columns are js_trim, js_trim_end and strip_whitespace. js_trim removes U+FEFF and U+3000 but
  // keeps U+0085 and 0x1F. strip_whitespace does the reverse for those three, so feff + " x " +
  // nel strips to feff + " x": the leading U+FEFF stops it before the space.
  const Case cases[] = {
      {"\tx" + ideographic, "x", "\tx", "x"},
      {"x" + nel + "\x1F", "x" + nel + "\x1F", "x" + nel + "\x1F", "x"},
      {"x" + feff, "x", "x", "x" + feff},
      {feff + " x " + nel, "x " + nel, feff + " x " + nel, feff + " x"},
      {"  ", "", "", ""},
      {"", "", "", ""},
      {"a \n b", "a \n b", "a \n b", "a \n b"},
      // U+00A0 is white space, but its last byte inside U+0160 must not be taken for it.
      {"x\xC5\xA0", "x\xC5\xA0", "x\xC5\xA0", "x\xC5\xA0"},
      // Bytes that are not UTF-8 are kept whole.
      {" \xFF\xA0 ", "\xFF\xA0", " \xFF\xA0", "\xFF\xA0"},
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},  // U+200B is not white space
  };
  // All three functions see the same input, so the rows show where their white-space sets differ.
  for (const auto& c : cases) {
    EXPECT_EQ(js_trim(c.text), c.trim) << c.text;
    EXPECT_EQ(js_trim_end(c.text), c.trim_end) << c.text;
    EXPECT_EQ(strip_whitespace(c.text), c.strip) << c.text;
  }
}

}  // namespace
}  // namespace tessarin::prompt
