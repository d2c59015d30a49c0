/*
 * Implements the page script's String and Number conversions for JSON values. js_string and
 * js_to_number branch on the JSON type. Text goes through js_string_to_number, which trims, checks
 * radix prefixes, a sign, "Infinity" and a decimal literal. Numbers are written by
 * js_number_to_string from the shortest round-trip digits that to_chars gives. Arrays recurse
 * through js_array_strings, so Number of an array reads its comma-joined text. The three trim
 * functions share one UTF-8 walking trim with different white-space sets.
 */
#include "prompt/text_conversions.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/utf8.h"

namespace tessarin::prompt {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Script white space and line terminators: U+FEFF is in this set, U+0085 and U+001C to U+001F are
// not.
bool is_script_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Strip set: like the script set but without U+FEFF, with U+001C to U+001F and U+0085 added.
bool is_strip_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decoding forwards keeps every cut on a character boundary, also for bytes that are not valid UTF-8
// (they decode as U+FFFD, which no set contains).
template <class IsSpace>
std::string_view trim(std::string_view text, IsSpace is_space, bool front) {
  size_t begin = 0;
  // decode_utf8 moves `next` past one character, so `begin` only lands after whole characters.
  if (front) {
    while (begin < text.size()) {
      size_t next = begin;
      if (!is_space(decode_utf8(text, next))) break;
      begin = next;
    }
  }
  // Starting `end` at `begin` makes all-space text give an empty view; decode moves `i` first, so
  // `end` is set just after each non-space character, e.g. "ab  " gives end 2.
  size_t end = begin;
  for (size_t i = begin; i < text.size();) {
    if (!is_space(decode_utf8(text, i))) end = i;
  }
  return text.substr(begin, end - begin);
}

// Negative or zero counts give an empty string, which the fixed and exponent forms rely on.
std::string repeat_zeros(int n) { return n > 0 ? std::string(static_cast<size_t>(n), '0') : std::string(); }
std::string_view digits_head(std::string_view digits) { return digits.substr(0, 1); }
std::string_view digits_tail(std::string_view digits) { return digits.substr(1); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int digit_value(char c, int base) {
  // The 99 start is at least every base used here (2, 8, 16), so other characters give -1; letters
  // also count only when below the base, e.g. 'a' in base 8 is 10, which gives -1.
  int value = 99;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

// "0x1F", "0o17", "0b101": never signed, computed in double as the page does.
double prefixed_integer(std::string_view digits, int base) {
  // A bare prefix such as "0x" has no digits and is NaN.
  if (digits.empty()) return kNaN;
  double value = 0;
  for (const char c : digits) {
    const int digit = digit_value(c, base);
    if (digit < 0) return kNaN;
    // Worked example "0x1F": 1, then 1*16+15 = 31; past 2^53 the double rounds.
    value = value * base + digit;
  }
  return value;
}

// The magnitude of a decimal literal that the number reader could not represent: true when it is too
// large (rounds to infinity), false when it is too small (rounds to zero). Only its order matters.
bool literal_is_large(std::string_view literal) {
  const size_t exponent_at = literal.find_first_of("eE");
  const std::string_view mantissa = literal.substr(0, exponent_at);
  long long exponent = 0;
  if (exponent_at != std::string_view::npos) {
    std::string_view text = literal.substr(exponent_at + 1);
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    // Capping at 1e9 keeps exponent*10 far from long long overflow; any larger exponent decides
    // the same way.
    for (const char c : text) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  const size_t point = std::min(mantissa.find('.'), mantissa.size());
  const size_t first = mantissa.find_first_of("123456789");
  // No nonzero digit means a zero mantissa, which counts as small.
  if (first == std::string_view::npos) return false;
  // The power of ten of the first significant digit, plus one.
  const long long order =
      first < point ? static_cast<long long>(point - first) : -static_cast<long long>(first - point - 1);
  // "123.4" gives order 3; "0.005" gives first 4, point 1, order -2; so "1e400" is large (1+400)
  // and "0.001e-400" small (-2-400).
  return order + exponent > 0;
}

// A decimal literal and nothing more: digits, optional "." and digits (one digit at least), optional
// exponent. Gives NaN for anything else.
double decimal_literal(std::string_view literal) {
  size_t i = 0;
  // Digits are counted before and after the point together, so "5." and ".5" pass but "." alone is
  // NaN.
  size_t digits = 0;
  while (i < literal.size() && is_digit(literal[i])) ++i, ++digits;
  if (i < literal.size() && literal[i] == '.') {
    ++i;
    while (i < literal.size() && is_digit(literal[i])) ++i, ++digits;
  }
  if (digits == 0) return kNaN;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) ++i;
    size_t exponent_digits = 0;
    while (i < literal.size() && is_digit(literal[i])) ++i, ++exponent_digits;
    // An exponent marker needs digits: "1e" and "1e+" are NaN.
    if (exponent_digits == 0) return kNaN;
  }
  // Trailing text such as "12px" makes the whole literal NaN.
  if (i != literal.size()) return kNaN;

  // from_chars rounds to nearest, ties to even, and does not depend on the locale (strtod does).
  double value = 0;
  const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  // When from_chars reports the value out of range, its magnitude picks the result, e.g. "1e400"
  // gives Infinity and "1e-400" gives 0.
  if (error == std::errc::result_out_of_range) return literal_is_large(literal) ? kInfinity : 0.0;
  if (error != std::errc() || end != literal.data() + literal.size()) return kNaN;
  return value;
}

}  // namespace

std::string js_string(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      // Every integer type is converted to double first, so integers above 2^53 print rounded.
      return js_number_to_string(value.get<double>());
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::array: {
      std::string text;
      bool first = true;
      // Nested arrays recurse and null elements are empty, e.g. [1,null,[2,3]] gives "1,,2,3".
      for (const auto& element : js_array_strings(value)) {
        if (!first) text += ',';
        text += element;
        first = false;
      }
      return text;
    }
    default:
      // Objects and every other JSON type fall here.
      return "[object Object]";
  }
}

std::vector<std::string> js_array_strings(const nlohmann::json& elements) {
  std::vector<std::string> texts;
  // A value that is not an array gives no texts.
  if (!elements.is_array()) return texts;
  texts.reserve(elements.size());
  for (const auto& element : elements) texts.push_back(element.is_null() ? std::string() : js_string(element));
  return texts;
}

std::string js_number_to_string(double x) {
  if (std::isnan(x)) return "NaN";
  // x == 0 also holds for -0, so both zeros print "0"; the test must come before to_chars.
  if (x == 0) return "0";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";

  // The shortest round-trip digits in exponent form, "d.ddde+XX": d...d are the digits, XX + 1 is n.
  char buffer[64];
  // Scientific to_chars without a precision gives the shortest round-trip digits; the sign is
  // dropped here and added again below.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x), std::chars_format::scientific);
  const std::string_view shortest(buffer, static_cast<size_t>(written.ptr - buffer));
  const size_t e = shortest.find('e');
  std::string digits;
  // For 123.45 the text "1.2345e+02" gives digits "12345" and exponent 2, so n = 3.
  for (const char c : shortest.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = shortest.substr(e + 1);
  // Integer from_chars takes no leading '+', so it is removed first.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;
  std::string text = x < 0 ? "-" : "";
  // Integer form: 1200 has digits "12", n 4, giving "1200"; from 1e21 on, n is 22 and the exponent
  // form is used.
  if (k <= n && n <= 21) {
    text += digits;
    text += repeat_zeros(n - k);
  } else if (0 < n && n <= 21) {
    text += digits.substr(0, static_cast<size_t>(n));
    text += '.';
    text += digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    text += "0.";
    text += repeat_zeros(-n);
    text += digits;
  } else {
    // Exponent form: 1.5e-7 has digits "15" and n -6, giving "1.5e-7"; one digit gives no point,
    // e.g. "1e+21".
    text += digits_head(digits);
    if (k > 1) {
      text += '.';
      text += digits_tail(digits);
    }
    text += 'e';
    text += n - 1 >= 0 ? '+' : '-';
    text += std::to_string(std::abs(n - 1));
  }
  return text;
}

double js_to_number(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return 0;
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return value.get<double>();
    case nlohmann::json::value_t::string:
      return js_string_to_number(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      // [] reads as "" and gives 0, [5] gives 5, [1,2] reads "1,2" and gives NaN.
      return js_string_to_number(js_string(value));
    default:
      return kNaN;
  }
}

double js_string_to_number(std::string_view text) {
  std::string_view t = js_trim(text);
  // Text that is empty or only white space gives 0.
  if (t.empty()) return 0;

  struct Prefix {
    std::string_view text;
    int base;
  };
  // Prefixes are tested before any sign, so "-0x10" reaches decimal_literal, stops at 'x' and
  // gives NaN.
  for (const Prefix prefix : {Prefix{"0x", 16}, Prefix{"0X", 16}, Prefix{"0o", 8}, Prefix{"0O", 8},
                              Prefix{"0b", 2}, Prefix{"0B", 2}}) {
    if (t.starts_with(prefix.text)) return prefixed_integer(t.substr(prefix.text.size()), prefix.base);
  }

  double sign = 1;
  if (t.front() == '-' || t.front() == '+') {
    sign = t.front() == '-' ? -1 : 1;
    t.remove_prefix(1);
    // A lone "+" or "-" is NaN.
    if (t.empty()) return kNaN;
  }
  // Only the exact spelling counts; "infinity" reaches decimal_literal and is NaN.
  if (t == "Infinity") return sign * kInfinity;
  return sign * decimal_literal(t);
}

std::string_view js_trim(std::string_view text) { return trim(text, is_script_space, true); }
std::string_view js_trim_end(std::string_view text) { return trim(text, is_script_space, false); }
std::string_view strip_whitespace(std::string_view text) { return trim(text, is_strip_space, true); }

}  // namespace tessarin::prompt
