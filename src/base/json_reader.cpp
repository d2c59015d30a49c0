#include "base/json_reader.h"

#include <algorithm>
#include <fmt/format.h>
#include <string>
#include <utility>
#include <vector>

namespace tessarin {
namespace {

using nlohmann::json;

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the rest reads well on its own.
std::string plain_message(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// Builds the value tree from the parser's events and applies our rules as it goes, in one pass: every
// event costs constant time (a key costs one map look-up). nlohmann's own callback parser walks the
// parent container again after each value, which is quadratic for a long list of objects.
class StrictTreeBuilder {
 public:
  StrictTreeBuilder(json& root, DuplicateKeys duplicates)
      : root_(root), refuse_duplicates_(duplicates == DuplicateKeys::kRefuse) {}

  // Why the parse stopped; empty while it has not.
  [[nodiscard]] const std::string& refusal() const { return refusal_; }

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(json::number_integer_t value) { return add(value); }
  bool number_unsigned(json::number_unsigned_t value) { return add(value); }
  bool number_float(json::number_float_t value, const json::string_t& /*text*/) { return add(value); }
  bool string(json::string_t& value) { return add(std::move(value)); }
  bool binary(json::binary_t& value) { return add(std::move(value)); }

  bool start_object(std::size_t /*size*/) { return open(json::object()); }
  bool start_array(std::size_t /*size*/) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& name) {
    auto& members = *open_.back()->get_ptr<json::object_t*>();
    if (!refuse_duplicates_) {
      slot_ = &members[std::move(name)];
      return true;
    }
    auto [member, is_new] = members.try_emplace(std::move(name));
    if (!is_new) return refuse(fmt::format("duplicate key \"{}\"", member->first));
    slot_ = &member->second;
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/, const json::exception& e) {
    return refuse(plain_message(e));
  }

 private:
  // Puts `value` where the grammar says it goes and returns where it landed. A pointer into an array
  // stays valid because nothing is appended to that array until the value it points to is closed.
  json* place(json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = *parent.get_ptr<json::array_t*>();
      items.push_back(std::move(value));
      return &items.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool add(json value) {
    place(std::move(value));
    return true;
  }

  bool open(json container) {
    if (open_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      return refuse(fmt::format("nesting deeper than {}", kMaxJsonDepth));
    }
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  bool refuse(std::string reason) {
    if (refusal_.empty()) refusal_ = std::move(reason);
    return false;
  }

  json& root_;
  const bool refuse_duplicates_;
  std::vector<json*> open_;  // the containers not yet closed, outermost first
  json* slot_ = nullptr;     // the member whose key was read last
  std::string refusal_;
};

}  // namespace

Result<json> read_json(std::string_view text, DuplicateKeys duplicates) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("the text starts with a byte-order mark");
  // nlohmann's lexer takes a NUL byte for the end of the input and would ignore whatever follows it.
  // JSON has no place for one: inside a string it must be escaped.
  if (text.find('\0') != std::string_view::npos) return fail("the text contains a NUL byte");

  json value;
  StrictTreeBuilder builder(value, duplicates);
  try {
    if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false)) {
      return fail(builder.refusal().empty() ? "not valid JSON" : builder.refusal());
    }
  } catch (const json::exception& e) {
    return fail(plain_message(e));
  }
  return value;
}

namespace {

// A quick walk over JSON text that finds where values end without reading them. Each step gives the
// position after what it passed, or npos where the text is not what it expects (the caller then reads the
// whole text the strict way, which says what is wrong).
class ValueSkipper {
 public:
  static constexpr size_t kLost = std::string_view::npos;

  explicit ValueSkipper(std::string_view text) : text_(text) {}

  size_t white_space(size_t at) const {
    while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' || text_[at] == '\r')) ++at;
    return at;
  }

  // From the opening quote to after the closing one.
  size_t string(size_t at) const {
    if (at >= text_.size() || text_[at] != '"') return kLost;
    for (size_t quote = at + 1;; ++quote) {
      quote = text_.find('"', quote);
      if (quote == kLost) return kLost;
      size_t backslashes = 0;
      while (text_[quote - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return quote + 1;
    }
  }

  size_t value(size_t at) const {
    size_t depth = 0;
    do {
      at = white_space(at);
      if (at >= text_.size()) return kLost;
      const char c = text_[at];
      if (c == '"') {
        at = string(at);
      } else if (c == '{' || c == '[') {
        if (++depth > static_cast<size_t>(kMaxJsonDepth)) return kLost;
        ++at;
      } else if (c == '}' || c == ']') {
        if (depth-- == 0) return kLost;
        ++at;
      } else {
        // A number, a literal, or the separators inside a container.
        while (at < text_.size() && std::string_view(",:}] \t\n\r").find(text_[at]) == kLost) ++at;
        if (c == ',' || c == ':') ++at;
      }
      if (at == kLost) return kLost;
    } while (depth > 0);
    return at;
  }

 private:
  std::string_view text_;
};

}  // namespace

Result<json> read_json_ignoring(std::string_view text, std::initializer_list<std::string_view> ignored) {
  // Refused wherever it is, the left-out values included.
  if (text.find('\0') != std::string_view::npos) return read_json(text);
  const ValueSkipper skip(text);
  std::string kept;
  size_t copied = 0;  // text before this is in `kept`
  size_t at = skip.white_space(0);
  bool is_walked = at < text.size() && text[at] == '{';
  if (is_walked) at = skip.white_space(at + 1);
  if (is_walked && at < text.size() && text[at] == '}') is_walked = false;  // nothing to leave out
  while (is_walked) {
    const size_t key_end = skip.string(at);
    if (key_end == ValueSkipper::kLost) break;
    const std::string_view key = text.substr(at + 1, key_end - at - 2);
    if (key.find('\\') != std::string_view::npos) break;  // a name written with escapes: read it whole
    at = skip.white_space(key_end);
    if (at >= text.size() || text[at] != ':') break;
    const size_t value_start = skip.white_space(at + 1);
    const size_t value_end = skip.value(value_start);
    if (value_end == ValueSkipper::kLost) break;
    if (std::find(ignored.begin(), ignored.end(), key) != ignored.end()) {
      kept.append(text.substr(copied, value_start - copied));
      kept.append("null");
      copied = value_end;
    }
    at = skip.white_space(value_end);
    if (at < text.size() && text[at] == ',') {
      at = skip.white_space(at + 1);
      continue;
    }
    if (at < text.size() && text[at] == '}') {
      kept.append(text.substr(copied));
      if (auto value = read_json(kept)) return value;
      break;  // the whole text's reading says what is wrong
    }
    break;
  }
  return read_json(text);
}

}  // namespace tessarin
