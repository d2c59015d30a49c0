// The bridge's own view of one HTTP request and its reply, free of the HTTP library, so that the guard
// and the handlers are plain functions; only the connection code (session.cpp) speaks Beast.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarin::bridge {

struct Request {
  std::string method;  // as sent: "GET", "POST", "OPTIONS", ...
  std::string target;  // the request URI as sent
  std::string path;    // path_of(target)
  // The first value of each header the bridge reads, raw bytes; absent when the header is missing.
  std::optional<std::string> host;
  std::optional<std::string> origin;
  std::optional<std::string> authorization;
  std::string body;  // read whole for the POST routes only
};

struct Reply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};  // lower-case names, in the order sent
  std::string body{};
  // A 204 is sent without any length header; every other reply gets Content-Length.
  bool sends_length = true;

  // Removes any header of that name and appends the new one at the end.
  void set_header(std::string_view name, std::string value);
  [[nodiscard]] const std::string* header(std::string_view name) const;
};

// {"error": message}, compact, as application/json.
[[nodiscard]] Reply json_error(unsigned status, std::string_view message);
// A JSON value tree as the reply body, compact, as application/json.
[[nodiscard]] Reply json_reply(unsigned status, std::string body);
// A plain-text reply, text/plain; charset=utf-8.
[[nodiscard]] Reply text_reply(unsigned status, std::string body);

// The path of a request target, without the query and without decoding: "/a/b?q" gives "/a/b"; an
// absolute-form "http://host:1/a?q" gives "/a"; anything else, or an empty path, gives "/".
[[nodiscard]] std::string path_of(std::string_view target);

// A header value as text only when every byte is visible ASCII (32 to 126) or a tab; else nothing.
[[nodiscard]] std::optional<std::string> readable_header(const std::optional<std::string>& value);

}  // namespace tessarin::bridge
