/*
 * Turns any failure of the JSON reader into one fixed 400 reply, without the parser's error
 * details.
 */
#include "bridge/json_body.h"

#include "base/json_reader.h"

namespace tessarin::bridge {

std::expected<nlohmann::json, Reply> parse_json_body(std::string_view body) {
  auto parsed = read_json(body);
  if (!parsed) return std::unexpected(json_error(400, "the body must be JSON"));
  return std::move(*parsed);
}

}  // namespace tessarin::bridge
