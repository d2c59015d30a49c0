#include "runtime/health_probe.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <string>

namespace tessarin::runtime {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr uint64_t kMaxAnswerBytes = 64 * 1024;  // a health answer is a few dozen bytes

}  // namespace

asio::awaitable<bool> probe_health(uint16_t port, std::chrono::milliseconds timeout) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  stream.expires_after(timeout);  // one deadline for connect, write and read together
  const asio::ip::tcp::endpoint server(asio::ip::address_v4::loopback(), port);
  auto [connect_error] = co_await stream.async_connect(server, kNoThrow);
  if (connect_error) co_return false;

  http::request<http::empty_body> request{http::verb::get, "/health", 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.keep_alive(false);
  auto [write_error, written] = co_await http::async_write(stream, request, kNoThrow);
  if (write_error) co_return false;

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxAnswerBytes);
  auto [read_error, read] = co_await http::async_read(stream, buffer, parser, kNoThrow);
  if (read_error) co_return false;
  const unsigned status = parser.get().result_int();
  co_return status >= 200 && status <= 299;
}

}  // namespace tessarin::runtime
