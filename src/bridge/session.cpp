#include "bridge/session.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <expected>
#include <optional>
#include <string>

#include "bridge/guard.h"

namespace tessarin::bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
constexpr size_t kMaxHeaderBytes = 16 * 1024;
constexpr auto kWriteTimeout = 30s;
// After a reply that left a body unread, this much more is read and thrown away before closing, so that
// the client reads the reply instead of a reset.
constexpr size_t kDrainBytes = 16 * 1024 * 1024;
constexpr auto kDrainTime = 5s;

using HeadParser = http::request_parser<http::empty_body>;

std::optional<std::string> first_value(const http::fields& fields, http::field name) {
  const auto it = fields.find(name);
  if (it == fields.end()) return std::nullopt;
  return std::string(it->value());
}

Request request_head(const http::request<http::empty_body>& head) {
  Request request;
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  request.path = path_of(request.target);
  request.host = first_value(head, http::field::host);
  request.origin = first_value(head, http::field::origin);
  request.authorization = first_value(head, http::field::authorization);
  return request;
}

bool expects_continue(const http::request<http::empty_body>& head) {
  const auto it = head.find(http::field::expect);
  return it != head.end() && beast::iequals(it->value(), "100-continue");
}

// The whole body, or the reply that refuses it. `consumed` tells whether the body left the socket.
asio::awaitable<std::expected<std::string, Reply>> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                             HeadParser& head_parser, const Router& router,
                                                             bool& consumed) {
  static constexpr std::string_view kPrefix = "Failed to buffer the request body: ";
  if (const auto length = head_parser.content_length(); length && *length > kMaxBodyBytes) {
    co_return std::unexpected(text_reply(413, std::string(kPrefix) + "length limit exceeded"));
  }
  if (expects_continue(head_parser.get())) {
    http::response<http::empty_body> go_on{http::status::continue_, head_parser.get().version()};
    stream.expires_after(kWriteTimeout);
    const auto [continue_ec, continue_bytes] = co_await http::async_write(stream, go_on, kUse);
    if (continue_ec) co_return std::unexpected(text_reply(400, std::string(kPrefix) + continue_ec.message()));
  }
  http::request_parser<http::string_body> body_parser(std::move(head_parser));
  body_parser.body_limit(kMaxBodyBytes);  // for chunked bodies; a declared length was checked above
  stream.expires_after(router.body_timeout);
  const auto [ec, bytes] = co_await http::async_read(stream, buffer, body_parser, kUse);
  stream.expires_never();
  if (ec == http::error::body_limit) {
    co_return std::unexpected(text_reply(413, std::string(kPrefix) + "length limit exceeded"));
  }
  if (ec) co_return std::unexpected(text_reply(400, std::string(kPrefix) + ec.message()));
  consumed = true;
  co_return std::move(body_parser.get().body());
}

asio::awaitable<Reply> run_handler(const Route& route, const BridgeState& state, Request request) {
  try {
    co_return co_await route.handler(state, std::move(request));
  } catch (const std::exception&) {
    // Handlers report failures as replies; this is the last net for a fault.
  }
  co_return json_error(500, "internal error");
}

// The reply to one request whose head has been read.
asio::awaitable<Reply> respond(beast::tcp_stream& stream, beast::flat_buffer& buffer, HeadParser& head_parser,
                               const Request& head, const Router& router, bool& consumed) {
  consumed = head_parser.is_done();
  auto decision = guard_request(router.state, head);
  if (auto* own = std::get_if<Reply>(&decision)) co_return std::move(*own);
  const GuardPass& pass = std::get<GuardPass>(decision);

  Reply reply;
  const Route* route = router.routes.find(head.path);
  if (route == nullptr) {
    reply = not_found();
  } else if (route->method != head.method) {
    reply = method_not_allowed();
  } else if (!route->reads_body()) {
    reply = co_await run_handler(*route, router.state, head);
  } else {
    consumed = false;
    auto body = co_await read_body(stream, buffer, head_parser, router, consumed);
    if (body) {
      Request request = head;
      request.body = std::move(*body);
      reply = co_await run_handler(*route, router.state, std::move(request));
    } else {
      reply = std::move(body.error());
    }
  }
  guard_reply(router.state, head, pass, reply);
  co_return reply;
}

http::response<http::string_body> to_beast(Reply reply, unsigned version, bool keep_alive) {
  http::response<http::string_body> response;
  response.version(version);
  response.result(reply.status);
  for (auto& [name, value] : reply.headers) response.insert(name, value);
  response.body() = std::move(reply.body);
  response.keep_alive(keep_alive);
  if (reply.sends_length) response.prepare_payload();
  return response;
}

// Stops sending, then reads and drops what the client still sends, within a bound, before closing.
asio::awaitable<void> linger_and_close(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  stream.expires_after(kDrainTime);
  std::array<char, 64 * 1024> scratch;
  for (size_t drained = 0; drained < kDrainBytes;) {
    const auto [ec, bytes] = co_await stream.async_read_some(asio::buffer(scratch), kUse);
    if (ec) break;
    drained += bytes;
  }
  stream.socket().close(ignored);
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::shared_ptr<const Router> router) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    HeadParser head_parser;
    head_parser.header_limit(kMaxHeaderBytes);
    head_parser.body_limit(boost::none);  // a declared length is judged after the guard, not while parsing
    stream.expires_after(router->header_timeout);
    const auto [read_ec, read_bytes] = co_await http::async_read_header(stream, buffer, head_parser, kUse);
    if (read_ec) break;  // the client is done, too slow, or sent something that is not HTTP
    stream.expires_never();

    const Request head = request_head(head_parser.get());
    const unsigned version = head_parser.get().version();
    const bool client_keeps_alive = head_parser.get().keep_alive();
    bool consumed = false;
    Reply reply = co_await respond(stream, buffer, head_parser, head, *router, consumed);

    const bool keep_alive = client_keeps_alive && consumed;
    auto response = to_beast(std::move(reply), version, keep_alive);
    stream.expires_after(kWriteTimeout);
    const auto [write_ec, written] = co_await http::async_write(stream, response, kUse);
    if (write_ec) break;
    if (!consumed) {
      co_await linger_and_close(stream);
      co_return;
    }
    if (!keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
}

}  // namespace tessarin::bridge
