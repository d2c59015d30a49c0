// A small HTTPS server for tests: listens on 127.0.0.1 on a port the system picks, on a thread of its
// own, with a certificate made when it starts (its PEM is written to ca_file() for the client to trust).
// Each request is answered from a table of scripted responses by its target; an unknown target gets 404.
// One request per connection. Every request is recorded. The destructor stops the server and drops any
// connection still open (a stalled one included).
// Thread-safe: respond() and requests() may be called while the server runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarin::testing {

class HttpsTestServer {
 public:
  struct Response {
    unsigned status = 200;
    std::string body;
    // false: no Content-Length; the body ends when the server closes the connection.
    bool declare_length = true;
    // true: read the request and never answer; the connection stays open until the server stops.
    bool stall = false;
    // true: send the response, then keep the connection open until the server stops, so that a body
    // without Content-Length never ends.
    bool hold_open = false;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first header called `name` (letter case ignored), or empty.
    [[nodiscard]] std::string header(std::string_view name) const;
  };

  // Writes the certificate to `folder`/ca.pem and starts serving.
  explicit HttpsTestServer(const std::filesystem::path& folder);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  void respond(std::string target, Response response);

  [[nodiscard]] uint16_t port() const;
  // "https://127.0.0.1:<port><target>"
  [[nodiscard]] std::string url(std::string_view target) const;
  [[nodiscard]] const std::filesystem::path& ca_file() const;
  [[nodiscard]] std::vector<Request> requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessarin::testing
