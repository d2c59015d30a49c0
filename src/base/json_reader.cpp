#include "base/json_reader.h"

#include <fmt/format.h>
#include <string>
#include <unordered_set>
#include <vector>

namespace tessarin {
namespace {

using nlohmann::json;

// Thrown from the parser callback to stop at the first offending token.
struct Refused {
  std::string reason;
};

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the rest reads well on its own.
std::string plain_message(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace

Result<json> read_json(std::string_view text, DuplicateKeys duplicates) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("the text starts with a byte-order mark");

  std::vector<std::unordered_set<std::string>> open_objects;
  const bool refuse_duplicates = duplicates == DuplicateKeys::kRefuse;
  auto check = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // `depth` counts the containers around this one.
        if (depth + 1 > kMaxJsonDepth) throw Refused{fmt::format("nesting deeper than {}", kMaxJsonDepth)};
        if (refuse_duplicates && event == json::parse_event_t::object_start) open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (refuse_duplicates) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (refuse_duplicates && !open_objects.back().insert(parsed.get<std::string>()).second) {
          throw Refused{fmt::format("duplicate key \"{}\"", parsed.get<std::string>())};
        }
        break;
      default:
        break;
    }
    return true;
  };

  try {
    return json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (const Refused& refused) {
    return fail(refused.reason);
  } catch (const json::exception& e) {
    return fail(plain_message(e));
  }
}

}  // namespace tessarin
