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

namespace tessarin::runtime {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// Far above any real answer (a tokenized 2 MiB request, a completion with the server's grammar echo),
// yet a bound on what a confused server can make us hold.
constexpr uint64_t kMaxAnswerBytes = 64ull * 1024 * 1024;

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

}  // namespace

asio::awaitable<Result<ServerAnswer>> exchange_with_server(std::string_view base_url, std::string_view path,
                                                           std::optional<std::string_view> bearer_key,
                                                           std::optional<std::string> body,
                                                           std::chrono::milliseconds timeout) {
  const std::string url = std::string(base_url) + std::string(path);
  const auto server = parse_base_url(base_url);
  if (!server) co_return fail("builder error");
  const Error sending{"error sending request for url (" + url + ")"};

  beast::tcp_stream stream(co_await asio::this_coro::executor);
  if (platform::open_private(stream.socket(), server->protocol())) co_return std::unexpected(sending);
  stream.expires_after(timeout);  // one deadline for connect, write and read together
  auto [connect_error] = co_await stream.async_connect(*server, kNoThrow);
  if (connect_error) co_return std::unexpected(sending);

  http::request<http::string_body> request{body ? http::verb::post : http::verb::get, std::string(path), 11};
  request.set(http::field::host, base_url.substr(std::string_view("http://").size()));
  if (bearer_key) request.set(http::field::authorization, "Bearer " + std::string(*bearer_key));
  if (body) {
    request.set(http::field::content_type, "application/json");
    request.body() = std::move(*body);
  }
  request.keep_alive(false);
  request.prepare_payload();
  auto [write_error, written] = co_await http::async_write(stream, request, kNoThrow);
  if (write_error) co_return std::unexpected(sending);

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxAnswerBytes);
  auto [head_error, head_bytes] = co_await http::async_read_header(stream, buffer, parser, kNoThrow);
  if (head_error) co_return std::unexpected(sending);

  ServerAnswer answer;
  answer.status = parser.get().result_int();
  auto [body_error, body_bytes] = co_await http::async_read(stream, buffer, parser, kNoThrow);
  if (body_error) answer.body_error = Error{"error reading response body for url (" + url + ")"};
  answer.body = std::move(parser.get().body());
  co_return answer;
}

asio::awaitable<Result<ServerAnswer>> post_to_server(const ServerEndpoint& endpoint, std::string_view path,
                                                     std::string body, std::chrono::milliseconds timeout) {
  // Named locals, not temporaries inside the co_await: GCC 12 may destroy those twice. [gcc12-coroutines]
  const std::optional<std::string_view> key = endpoint.api_key;
  std::optional<std::string> payload = std::move(body);
  auto answer = co_await exchange_with_server(endpoint.base_url, path, key, std::move(payload), timeout);
  co_return answer;
}

}  // namespace tessarin::runtime
