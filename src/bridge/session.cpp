#include "bridge/session.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "bridge/guard.h"

namespace tessarin::bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
constexpr size_t kMaxHeaderBytes = 16 * 1024;
constexpr size_t kFirstReadBytes = 4 * 1024;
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

// Cancels what waits on the socket once the time is up, but leaves it open, unlike the stream's own
// expiry, so that the client can still be told why. Lives on the socket's strand.
class ReadDeadline {
 public:
  ReadDeadline(asio::ip::tcp::socket& socket, std::chrono::milliseconds wait)
      : timer_(socket.get_executor()), state_(std::make_shared<State>(&socket)) {
    timer_.expires_after(wait);
    // The state is shared because the wait may already have completed when this object goes.
    timer_.async_wait([state = state_](const boost::system::error_code& ec) {
      if (ec || state->socket == nullptr) return;
      state->passed = true;
      beast::error_code ignored;
      state->socket->cancel(ignored);
    });
  }
  ~ReadDeadline() {
    state_->socket = nullptr;
    timer_.cancel();
  }
  ReadDeadline(const ReadDeadline&) = delete;
  ReadDeadline& operator=(const ReadDeadline&) = delete;

  [[nodiscard]] bool passed() const { return state_->passed; }

 private:
  struct State {
    explicit State(asio::ip::tcp::socket* s) : socket(s) {}
    asio::ip::tcp::socket* socket;  // nullptr once the read is over
    bool passed = false;
  };
  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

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
    stream.expires_after(router.write_timeout);
    const auto [continue_ec, continue_bytes] = co_await http::async_write(stream, go_on, kUse);
    if (continue_ec) co_return std::unexpected(text_reply(400, std::string(kPrefix) + continue_ec.message()));
  }
  http::request_parser<http::string_body> body_parser(std::move(head_parser));
  body_parser.body_limit(kMaxBodyBytes);  // for chunked bodies; a declared length was checked above
  stream.expires_never();
  ReadDeadline deadline(stream.socket(), router.body_timeout);
  const auto [ec, bytes] = co_await http::async_read(stream, buffer, body_parser, kUse);
  if (ec && deadline.passed()) co_return std::unexpected(text_reply(400, std::string(kPrefix) + "timed out"));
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

// Completes once the client has closed its end of the connection or the connection broke. Bytes the
// client sends on show it is still there; the watch then only waits to be cancelled. Throws
// operation_aborted when cancelled.
asio::awaitable<void> client_gone(asio::ip::tcp::socket& socket) {
  for (;;) {
    const auto [wait_ec] = co_await socket.async_wait(asio::ip::tcp::socket::wait_read, kUse);
    if (wait_ec == asio::error::operation_aborted) throw boost::system::system_error(wait_ec);
    if (wait_ec) co_return;
    char byte = 0;
    beast::error_code peek_ec;
    socket.non_blocking(true, peek_ec);
    const size_t peeked = socket.receive(asio::buffer(&byte, 1), asio::socket_base::message_peek, peek_ec);
    if (peek_ec == asio::error::would_block || peek_ec == asio::error::try_again) continue;
    if (peek_ec || peeked == 0) co_return;  // end of stream or reset
    asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    const auto [never_ec] = co_await never.async_wait(kUse);
    throw boost::system::system_error(never_ec ? never_ec : asio::error::operation_aborted);
  }
}

// The route's reply; nothing when the route ends with its client and the client left first, in which
// case the handler has been cancelled and has finished. Both run on this connection's strand, so the
// cancellation is emitted from the handler's own executor.
asio::awaitable<std::optional<Reply>> run_route(const Route& route, const BridgeState& state, Request request,
                                                asio::ip::tcp::socket& socket) {
  using namespace asio::experimental::awaitable_operators;
  auto handler = run_handler(route, state, std::move(request));
  if (!route.ends_with_client) co_return co_await std::move(handler);
  auto watch = client_gone(socket);
  auto first = co_await (std::move(handler) || std::move(watch));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

// The reply to one request whose head has been read; nothing when the client left while its handler ran
// or the connection was closed to make room while its body came in.
asio::awaitable<std::optional<Reply>> respond(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                              HeadParser& head_parser, const Request& head, const Router& router,
                                              ConnectionTable::Entry& entry, bool& consumed) {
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
    auto handled = co_await run_route(*route, router.state, head, stream.socket());
    if (!handled) co_return std::nullopt;
    reply = std::move(*handled);
  } else {
    consumed = false;
    entry.waiting();
    auto body = co_await read_body(stream, buffer, head_parser, router, consumed);
    if (entry.closed_for_room()) co_return std::nullopt;
    entry.working();
    if (body) {
      Request request = head;
      request.body = std::move(*body);
      auto handled = co_await run_route(*route, router.state, std::move(request), stream.socket());
      if (!handled) co_return std::nullopt;
      reply = std::move(*handled);
    } else {
      reply = std::move(body.error());
    }
  }
  guard_reply(router.state, head, pass, reply);
  co_return std::move(reply);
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

// Waits for the first byte of the next request, unless the buffer holds one already; false when the
// client closed, broke off or stayed silent for `wait`. Only once a request has begun does the shorter
// header time-out apply.
asio::awaitable<bool> first_byte(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                 std::chrono::milliseconds wait) {
  if (buffer.size() > 0) co_return true;
  stream.expires_after(wait);
  const auto [ec, bytes] = co_await stream.async_read_some(buffer.prepare(kFirstReadBytes), kUse);
  if (ec) co_return false;
  buffer.commit(bytes);
  co_return true;
}

// While a reply goes out, counts the connection as waiting on its client whenever the write has made no
// progress for the limit: a client that sends request after request and never reads the replies would
// otherwise hold its place as if at work until the write time-out. Lives on the connection's strand.
class WriteStallWatch {
 public:
  WriteStallWatch(asio::ip::tcp::socket& socket, ConnectionTable::Entry& entry, std::chrono::milliseconds limit)
      : timer_(socket.get_executor()), limit_(limit), state_(std::make_shared<State>(&entry)) {}
  ~WriteStallWatch() {
    state_->entry = nullptr;
    timer_.cancel();
  }
  WriteStallWatch(const WriteStallWatch&) = delete;
  WriteStallWatch& operator=(const WriteStallWatch&) = delete;

  // Before each piece of the write.
  void arm() {
    timer_.expires_after(limit_);
    // The state is shared because the wait may complete after this object has gone.
    timer_.async_wait([state = state_](const boost::system::error_code& ec) {
      if (ec || state->entry == nullptr) return;
      state->is_stalled = true;
      state->entry->waiting();
    });
  }
  // After each piece: bytes went out, so the connection is at work again.
  void progressed() {
    timer_.cancel();
    if (std::exchange(state_->is_stalled, false)) state_->entry->working();
  }

 private:
  struct State {
    explicit State(ConnectionTable::Entry* e) : entry(e) {}
    ConnectionTable::Entry* entry;  // nullptr once the write is over
    bool is_stalled = false;
  };
  asio::steady_timer timer_;
  std::chrono::milliseconds limit_;
  std::shared_ptr<State> state_;
};

// Writes the reply piece by piece, so that a stalled write can be told from a slow one. A reply to HEAD
// goes without its body: its Content-Length tells what a GET would have carried.
asio::awaitable<bool> write_response(beast::tcp_stream& stream, http::response<http::string_body>& response,
                                     bool is_head, const Router& router, ConnectionTable::Entry& entry) {
  http::response_serializer<http::string_body> serializer(response);
  serializer.split(is_head);
  WriteStallWatch watch(stream.socket(), entry, router.write_progress_limit);
  stream.expires_after(router.write_timeout);
  for (;;) {
    watch.arm();
    const auto [ec, written] = co_await http::async_write_some(stream, serializer, kUse);
    watch.progressed();
    if (ec || entry.closed_for_room()) co_return false;
    if (is_head ? serializer.is_header_done() : serializer.is_done()) co_return true;
  }
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::shared_ptr<const Router> router,
                                       std::unique_ptr<ConnectionTable::Entry> entry_in) {
  beast::tcp_stream stream(std::move(socket));
  // Declared after the stream, so that it leaves the table before the stream goes.
  const std::unique_ptr<ConnectionTable::Entry> entry = std::move(entry_in);
  if (entry->closed_for_room()) co_return;
  entry->set_close([&stream] { stream.close(); });
  beast::flat_buffer buffer;
  for (;;) {
    entry->waiting();
    const bool begun = co_await first_byte(stream, buffer, router->first_byte_timeout);
    if (!begun) break;
    HeadParser head_parser;
    head_parser.header_limit(kMaxHeaderBytes);
    head_parser.body_limit(boost::none);  // a declared length is judged after the guard, not while parsing
    stream.expires_after(router->header_timeout);
    const auto [read_ec, read_bytes] = co_await http::async_read_header(stream, buffer, head_parser, kUse);
    if (read_ec) break;  // the client is done, too slow, or sent something that is not HTTP
    stream.expires_never();
    entry->working();

    const Request head = request_head(head_parser.get());
    const unsigned version = head_parser.get().version();
    const bool client_keeps_alive = head_parser.get().keep_alive();
    const bool is_head = head_parser.get().method() == http::verb::head;
    bool consumed = false;
    std::optional<Reply> reply = co_await respond(stream, buffer, head_parser, head, *router, *entry, consumed);
    if (!reply) break;  // nobody left to answer

    const bool keep_alive = client_keeps_alive && consumed;
    auto response = to_beast(std::move(*reply), version, keep_alive);
    // Still at work while the reply goes out, unless the client stops taking it.
    const bool written = co_await write_response(stream, response, is_head, *router, *entry);
    if (!written) break;
    if (!consumed) {
      entry->waiting();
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
