// JSON POSTs to the ready model server: plain HTTP/1.1 on the loopback interface with bearer
// authorisation, over kept-alive connections from a pool (server_connections.h). Each call is a
// cancellable asynchronous operation, so that a plan whose website went away lets go of the model server
// (and of the model lock) at once.
// Thread-safety: any number of calls may run at once from any task; the pool has its own lock.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "runtime/runtime_status.h"

namespace tessarin::runtime {

struct ServerAnswer {
  unsigned status = 0;
  std::string body;  // what arrived of it
  // The failure that ended the body after the head had arrived ("error reading response body for url
  // (URL)"); the body then holds only what came before it.
  std::optional<Error> body_error;
};

class ServerConnections;

// One HTTP/1.1 exchange with the model server at `base_url` ("http://<IP address>:<port>"): a GET when
// `body` is absent, else a POST of it as "application/json"; "Authorization: Bearer <key>" when
// `bearer_key` is given. With a `pool`, an idle connection of the same address and key is used when
// there is one, and the connection goes back to the pool after a complete exchange; without one, the
// call has a connection of its own, closed when it ends. A request that went out on a reused connection
// is sent once more, on a new connection, only when the write failed or the connection ended before the
// first byte of a reply, since the server cannot have acted on it then. Answers and failures as
// post_to_server below.
// REQUIRES: the string arguments and `pool` outlive the call (co_await it at once).
[[nodiscard]] boost::asio::awaitable<Result<ServerAnswer>> exchange_with_server(
    ServerConnections* pool, std::string_view base_url, std::string_view path,
    std::optional<std::string_view> bearer_key, std::optional<std::string> body, std::chrono::milliseconds timeout);

// POSTs `body` with the content type "application/json" to endpoint.base_url followed by `path`, with
// "Authorization: Bearer <api_key>". `timeout` bounds the whole exchange, body included. A head that
// arrives gives an answer whatever its status. Failures before the head:
//   "builder error": base_url is not "http://<IP address>:<port>";
//   "error sending request for url (URL)": no connection, a failed write, the time-out, or a connection
//     closed before the head.
// A terminal cancellation of the awaiting task closes the connection at once; it never goes back to
// the pool.
// REQUIRES: `pool`, `endpoint` and `path` outlive the call (co_await it at once).
[[nodiscard]] boost::asio::awaitable<Result<ServerAnswer>> post_to_server(ServerConnections& pool,
                                                                          const ServerEndpoint& endpoint,
                                                                          std::string_view path, std::string body,
                                                                          std::chrono::milliseconds timeout);

}  // namespace tessarin::runtime
