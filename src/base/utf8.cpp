#include "base/utf8.h"

namespace tessarin {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The range the second byte of a sequence must fall in, given its lead byte: narrower than 80..BF after
// E0, ED, F0 and F4, which is how overlong forms, surrogates and values past U+10FFFF are kept out.
struct SecondByte {
  unsigned char low;
  unsigned char high;
};

SecondByte second_byte_range(unsigned char lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

}  // namespace

char32_t decode_utf8(std::string_view text, size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  ++i;
  if (lead < 0x80) return lead;
  size_t length = 0;
  char32_t c = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07;
  } else {
    return kReplacement;  // a continuation byte, C0, C1 or F5..FF: never the start of a character
  }
  // Take bytes while they can still complete the sequence; the bytes taken before one that cannot are
  // one maximal invalid subpart and give one replacement.
  const SecondByte second = second_byte_range(lead);
  for (size_t k = 1; k < length; ++k) {
    if (i >= text.size()) return kReplacement;
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool fits = k == 1 ? byte >= second.low && byte <= second.high : is_continuation(byte);
    if (!fits) return kReplacement;
    c = (c << 6) | (byte & 0x3F);
    ++i;
  }
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

size_t char_count(std::string_view text) {
  size_t count = 0;
  for (const char byte : text) count += !is_continuation(static_cast<unsigned char>(byte));
  return count;
}

std::string truncate_chars(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t chars = 0; chars < n && i < text.size(); ++chars) {
    do {
      ++i;
    } while (i < text.size() && is_continuation(static_cast<unsigned char>(text[i])));
  }
  return std::string(text.substr(0, i));
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!is_white_space(decode_utf8(text, next))) break;
    begin = next;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    size_t next = start;
    if (!is_white_space(decode_utf8(text, next)) || next != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) append_utf8(out, decode_utf8(bytes, i));
  return out;
}

}  // namespace tessarin
