/*
 * Helpers for the bridge's request and reply values: setting and finding a reply's headers,
 * building JSON and text replies, taking the path of a request target, and keeping a header value
 * only when every byte is printable.
 */
#include "bridge/http_types.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tessarin::bridge {

void Reply::set_header(std::string_view name, std::string value) {
  // Erasing first leaves at most one header per name; names are compared exactly, so callers must
  // pass them in lower case.
  std::erase_if(headers, [&](const auto& header) { return header.first == name; });
  headers.emplace_back(std::string(name), std::move(value));
}

const std::string* Reply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

Reply json_reply(unsigned status, std::string body) {
  Reply reply{.status = status};
  reply.set_header("content-type", "application/json");
  reply.body = std::move(body);
  return reply;
}

Reply json_error(unsigned status, std::string_view message) {
  const nlohmann::json body = {{"error", message}};
  // The replace handler turns invalid UTF-8 in the message into replacement characters instead of
  // letting dump throw.
  return json_reply(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Reply text_reply(unsigned status, std::string body) {
  Reply reply{.status = status};
  reply.set_header("content-type", "text/plain; charset=utf-8");
  reply.body = std::move(body);
  return reply;
}

std::string path_of(std::string_view target) {
  if (!target.starts_with('/')) {
    const auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos) return "/";
    const auto path_start = target.find_first_of("/?", scheme_end + 3);
    if (path_start == std::string_view::npos || target[path_start] == '?') return "/";
    target.remove_prefix(path_start);
  }
  const std::string_view path = target.substr(0, target.find('?'));
  return path.empty() ? "/" : std::string(path);
}

std::optional<std::string> readable_header(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const bool readable = std::ranges::all_of(*value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 32 && byte <= 126) || byte == '\t';
  });
  if (!readable) return std::nullopt;
  return value;
}

}  // namespace tessarin::bridge
