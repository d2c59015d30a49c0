// A blocking HTTP/1.1 client for tests that talk to a server on 127.0.0.1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace tessarin::testing {

struct HttpAnswer {
  unsigned status = 0;
  std::string body;
};

// POSTs `body` to `target` with "Authorization: Bearer <bearer>" and an Origin header when they are given.
// Throws on a transport failure.
inline HttpAnswer http_post(uint16_t port, const std::string& target, const std::string& body,
                            const std::optional<std::string>& bearer,
                            const std::optional<std::string>& origin = std::nullopt) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  http::request<http::string_body> request{http::verb::post, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::content_type, "application/json");
  if (bearer) request.set(http::field::authorization, "Bearer " + *bearer);
  if (origin) request.set(http::field::origin, *origin);
  request.body() = body;
  request.prepare_payload();
  http::write(socket, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  return {response.result_int(), response.body()};
}

}  // namespace tessarin::testing
