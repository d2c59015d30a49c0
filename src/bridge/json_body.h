// Reads a request body as one JSON value through the program's JSON reader: a byte-order mark or nesting
// deeper than 128 levels is refused like any other text that is not JSON; duplicate keys: the last wins.
// A long body is read on the blocking pool: the bridge serves every request on one thread, and parsing
// up to 2 MiB would hold all of them meanwhile.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>
#include <type_traits>

#include "base/async/runtime.h"
#include "bridge/http_types.h"

namespace tessarin::bridge {

// Bodies up to this size are read on the bridge's thread: about a millisecond at most, for the most
// expensive shapes of JSON (bench_bridge_flood); a pairing body and a short plan request fit.
inline constexpr size_t kInlineBodyBytes = 4 * 1024;

// The parsed value, or the 400 reply {"error":"the body must be JSON"}.
[[nodiscard]] std::expected<nlohmann::json, Reply> parse_json_body(std::string_view body);

// read(body), run on this thread for a body of at most kInlineBodyBytes and on `blocking` for a longer
// one. `read` should turn the body into what the handler needs, so that a big parsed tree is also freed
// there. REQUIRES: `body` stays alive until this completes.
template <class Read>
boost::asio::awaitable<std::invoke_result_t<Read&, std::string_view>> read_body_with(
    boost::asio::any_io_executor blocking, std::string_view body, Read read) {
  if (body.size() <= kInlineBodyBytes) co_return read(body);
  auto on_pool = run_blocking(std::move(blocking), [read = std::move(read), body]() mutable { return read(body); });
  co_return co_await std::move(on_pool);
}

}  // namespace tessarin::bridge
