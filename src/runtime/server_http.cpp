#include "runtime/server_http.h"

#include <charconv>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "platform/private_socket.h"
#include "runtime/server_connections.h"
#include "runtime/server_stream.h"

namespace tessarin::runtime {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using Clock = std::chrono::steady_clock;
using Request = http::request<http::string_body>;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// Far above any real answer (a tokenized 2 MiB request, a completion with the server's grammar echo),
// yet a bound on what a confused server can make us hold.
constexpr uint64_t kMaxAnswerBytes = 64ull * 1024 * 1024;
// Room for each read: Beast reads at most what the buffer has room for, at least 512 bytes, so an empty
// buffer would take a completion answer of 130 kB in some 260 reads, each a trip through the executor.
constexpr size_t kReadRoomBytes = 64 * 1024;

// "http://<IP address>:<port>" as an address to connect to.
std::optional<asio::ip::tcp::endpoint> parse_base_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  const size_t colon = url.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  boost::system::error_code error;
  const auto address = asio::ip::make_address(std::string(url.substr(0, colon)), error);
  if (error) return std::nullopt;
  const std::string_view port_text = url.substr(colon + 1);
  unsigned port = 0;
  const auto [end, parse_error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (parse_error != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  return asio::ip::tcp::endpoint(address, static_cast<uint16_t>(port));
}

// How one try over a connection ended.
struct Exchange {
  std::optional<ServerAnswer> answer;  // the head arrived
  // No answer, and the server cannot have acted on the request: the write failed, or the connection
  // ended cleanly before the first byte of a reply. Only such a request may be sent again.
  bool is_unanswered = false;
  bool may_keep = false;  // a complete exchange that leaves the connection open for the next one
};

bool ended_by_us(const boost::system::error_code& error) {
  return error == asio::error::operation_aborted || error == beast::error::timeout;
}

asio::awaitable<Exchange> exchange_over(ServerStream& connection, const Request& request, Clock::time_point deadline,
                                        const std::string& url) {
  beast::tcp_stream& stream = connection.stream;
  stream.expires_at(deadline);
  Exchange exchange;
  auto [write_error, written] = co_await http::async_write(stream, request, kNoThrow);
  if (write_error) {
    exchange.is_unanswered = !ended_by_us(write_error);
    co_return exchange;
  }

  beast::flat_buffer buffer;
  buffer.reserve(kReadRoomBytes);
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxAnswerBytes);
  auto [head_error, head_bytes] = co_await http::async_read_header(stream, buffer, parser, kNoThrow);
  if (head_error) {
    exchange.is_unanswered = head_error == http::error::end_of_stream;
    co_return exchange;
  }

  ServerAnswer answer;
  answer.status = parser.get().result_int();
  auto [body_error, body_bytes] = co_await http::async_read(stream, buffer, parser, kNoThrow);
  if (body_error) answer.body_error = Error{"error reading response body for url (" + url + ")"};
  exchange.may_keep = !body_error && parser.get().keep_alive() && request.keep_alive() && buffer.size() == 0;
  answer.body = std::move(parser.get().body());
  exchange.answer = std::move(answer);
  co_return exchange;
}

// A new connection to `server`, or nothing when it cannot be made before the deadline.
asio::awaitable<std::unique_ptr<ServerStream>> connect_to(asio::ip::tcp::endpoint server,
                                                          Clock::time_point deadline) {
  auto connection = std::make_unique<ServerStream>(co_await asio::this_coro::executor);
  if (platform::open_private(connection->stream.socket(), server.protocol())) co_return nullptr;
  connection->stream.expires_at(deadline);
  auto [connect_error] = co_await connection->stream.async_connect(server, kNoThrow);
  if (connect_error) co_return nullptr;
  co_return connection;
}

}  // namespace

asio::awaitable<Result<ServerAnswer>> exchange_with_server(ServerConnections* pool, std::string_view base_url,
                                                           std::string_view path,
                                                           std::optional<std::string_view> bearer_key,
                                                           std::optional<std::string> body,
                                                           std::chrono::milliseconds timeout) {
  const std::string url = std::string(base_url) + std::string(path);
  const auto server = parse_base_url(base_url);
  if (!server) co_return fail("builder error");
  const Error sending{"error sending request for url (" + url + ")"};
  const Clock::time_point deadline = Clock::now() + timeout;  // one deadline for the whole exchange

  Request request{body ? http::verb::post : http::verb::get, std::string(path), 11};
  request.set(http::field::host, base_url.substr(std::string_view("http://").size()));
  if (bearer_key) request.set(http::field::authorization, "Bearer " + std::string(*bearer_key));
  if (body) {
    request.set(http::field::content_type, "application/json");
    request.body() = std::move(*body);
  }
  request.keep_alive(pool != nullptr);
  request.prepare_payload();

  const std::string key(bearer_key.value_or(""));
  std::unique_ptr<ServerStream> connection;
  if (pool != nullptr) connection = pool->take(base_url, key, co_await asio::this_coro::executor);
  Exchange exchange;
  if (connection) {
    exchange = co_await exchange_over(*connection, request, deadline, url);
    // The server may have closed a kept-alive connection just as the request went out: once more, on a
    // new connection, but only when the server cannot have seen the request.
    if (exchange.is_unanswered) connection.reset();
  }
  if (!connection) {
    connection = co_await connect_to(*server, deadline);
    if (!connection) co_return std::unexpected(sending);
    exchange = co_await exchange_over(*connection, request, deadline, url);
  }
  if (!exchange.answer) co_return std::unexpected(sending);
  if (exchange.may_keep && pool != nullptr) pool->give_back(std::string(base_url), key, std::move(connection));
  co_return std::move(*exchange.answer);
}

asio::awaitable<Result<ServerAnswer>> post_to_server(ServerConnections& pool, const ServerEndpoint& endpoint,
                                                     std::string_view path, std::string body,
                                                     std::chrono::milliseconds timeout) {
  // Named locals, not temporaries inside the co_await: GCC 12 may destroy those twice. [gcc12-coroutines]
  const std::optional<std::string_view> key = endpoint.api_key;
  std::optional<std::string> payload = std::move(body);
  auto answer = co_await exchange_with_server(&pool, endpoint.base_url, path, key, std::move(payload), timeout);
  co_return answer;
}

}  // namespace tessarin::runtime
