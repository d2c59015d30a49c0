// A plain HTTP/1.1 client for the bridge tests: sends raw request bytes over a real loopback connection
// and parses what comes back. Raw bytes so that tests can send what a browser never would.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarin::testing {

struct HttpReply {
  unsigned status = 0;
  // Lower-cased names in the order received, without content-length (see content_length).
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> content_length;
  std::string body;

  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// One request's text: the request line, then Host and Origin when given, then `extra` header lines
// ("name: value"), then Content-Length when there is a body, then the body.
std::string request_text(std::string_view method, std::string_view target, std::optional<std::string> host,
                         std::optional<std::string> origin, std::string_view body = {},
                         const std::vector<std::string>& extra = {});

class TestConnection {
 public:
  explicit TestConnection(uint16_t port);
  // With socket buffers of about `buffer_bytes` (the system's floor applies), so that a client that
  // does not read soon leaves the server's writes waiting.
  TestConnection(uint16_t port, int buffer_bytes);
  ~TestConnection();
  TestConnection(const TestConnection&) = delete;
  TestConnection& operator=(const TestConnection&) = delete;

  void send(std::string_view bytes);
  // Sends `request` again and again, reading nothing, until the connection takes no more without waiting:
  // the server has stopped reading. Answers how many were sent whole.
  size_t send_until_blocked(std::string_view request);
  // Reads one reply; throws when the connection ends first.
  HttpReply read_reply();
  // Reads one reply to HEAD: its header only, whatever length it announces.
  HttpReply read_head_reply();
  // True when the server has closed the connection (reads end of stream), waiting at most `wait`.
  bool closed_by_server(std::chrono::milliseconds wait);
  // True when some reply bytes arrive within `wait`.
  bool readable_within(std::chrono::milliseconds wait);
  void close();

 private:
  HttpReply read(bool to_head);

  struct State;
  std::unique_ptr<State> state_;
};

// Sends `request` on a new connection and reads one reply.
HttpReply send_one(uint16_t port, std::string_view request);

}  // namespace tessarin::testing
