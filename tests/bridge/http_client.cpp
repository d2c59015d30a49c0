/*
 * Implements the test client on blocking Boost.Asio sockets. Each TestConnection owns its own
 * io_context, socket and read buffer behind State. request_text builds the raw bytes, send writes
 * them whole, and read turns one Beast-parsed response into an HttpReply with lower-cased names
 * and content-length kept apart. The read buffer outlives each read, so bytes past one reply serve
 * the next, and readable_within looks there before polling the socket. send_one connects, sends,
 * reads one reply, and closes as the connection goes out of scope.
 */
#include "http_client.h"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <poll.h>
#include <stdexcept>

namespace tessarin::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Returns the first exact, case-sensitive match. Since read lower-cases names, callers pass
// lower-case names, and content-length is never found here.
std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string request_text(std::string_view method, std::string_view target, std::optional<std::string> host,
                         std::optional<std::string> origin, std::string_view body,
                         const std::vector<std::string>& extra) {
  // With an empty body no Content-Length line is written at all.
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  if (host) text += "Host: " + *host + "\r\n";
  if (origin) text += "Origin: " + *origin + "\r\n";
  for (const std::string& line : extra) text += line + "\r\n";
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

struct TestConnection::State {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  beast::flat_buffer buffer;
};

TestConnection::TestConnection(uint16_t port) : state_(std::make_unique<State>()) {
  state_->socket.connect({asio::ip::address_v4::loopback(), port});
}

// The buffer sizes are set before connect, while they can still shape the connection.
TestConnection::TestConnection(uint16_t port, int buffer_bytes) : state_(std::make_unique<State>()) {
  state_->socket.open(asio::ip::tcp::v4());
  state_->socket.set_option(asio::socket_base::receive_buffer_size(buffer_bytes));
  state_->socket.set_option(asio::socket_base::send_buffer_size(buffer_bytes));
  state_->socket.connect({asio::ip::address_v4::loopback(), port});
}

TestConnection::~TestConnection() = default;

void TestConnection::send(std::string_view bytes) { asio::write(state_->socket, asio::buffer(bytes)); }

// The request is repeated 64 times so each write can move many copies at once. sent counts bytes
// over all batches, and the offset resumes mid-batch. For example, with a 100-byte request and a
// 6400-byte batch, after 9000 bytes the next write starts at byte 2600. The result drops a partly
// sent copy, and request must not be empty.
size_t TestConnection::send_until_blocked(std::string_view request) {
  std::string batch;
  for (int i = 0; i < 64; ++i) batch += request;
  size_t sent = 0;
  state_->socket.non_blocking(true);
  for (;;) {
    boost::system::error_code ec;
    const size_t offset = sent % batch.size();
    sent += state_->socket.write_some(asio::buffer(batch.data() + offset, batch.size() - offset), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      // A server that is only slow makes room again soon; one that waits to write a reply does not.
      pollfd writable{state_->socket.native_handle(), POLLOUT, 0};
      // No room within 200 ms, or a poll error, ends the sending.
      if (::poll(&writable, 1, 200) <= 0) break;
      continue;
    }
    if (ec) throw boost::system::system_error(ec);
  }
  state_->socket.non_blocking(false);
  return sent / request.size();
}

HttpReply TestConnection::read_reply() { return read(false); }

HttpReply TestConnection::read_head_reply() { return read(true); }

HttpReply TestConnection::read(bool to_head) {
  http::response_parser<http::string_body> parser;
  // Raised to 64 MiB so that large replies parse whole.
  parser.body_limit(64 * 1024 * 1024);
  // Tells the parser the reply has no body, as for HEAD, even when it announces a length.
  parser.skip(to_head);
  http::read(state_->socket, state_->buffer, parser);
  const auto& response = parser.get();
  HttpReply reply;
  reply.status = response.result_int();
  for (const auto& field : response) {
    std::string name(field.name_string());
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "content-length") {
      reply.content_length = std::string(field.value());
    } else {
      reply.headers.emplace_back(std::move(name), std::string(field.value()));
    }
  }
  reply.body = response.body();
  return reply;
}

bool TestConnection::readable_within(std::chrono::milliseconds wait) {
  // Bytes already buffered by an earlier read count as readable, though the socket itself may have
  // none.
  if (state_->buffer.size() > 0) return true;
  pollfd fd{state_->socket.native_handle(), POLLIN, 0};
  return ::poll(&fd, 1, static_cast<int>(wait.count())) > 0;
}

bool TestConnection::closed_by_server(std::chrono::milliseconds wait) {
  if (!readable_within(wait)) return false;
  char byte = 0;
  boost::system::error_code ec;
  const size_t n = state_->socket.read_some(asio::buffer(&byte, 1), ec);
  // This is true only for a clean end of stream or a reset. If a data byte arrives instead, the
  // answer is false and that byte is consumed.
  return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
}

void TestConnection::close() {
  // Errors are ignored, so closing after the server has closed, or twice, does not throw.
  boost::system::error_code ignored;
  state_->socket.close(ignored);
}

HttpReply send_one(uint16_t port, std::string_view request) {
  TestConnection connection(port);
  connection.send(request);
  return connection.read_reply();
}

}  // namespace tessarin::testing
