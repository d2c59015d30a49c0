// A small HTTPS (or plain HTTP) server for tests: listens on 127.0.0.1 on a port the system picks, on a
// thread of its own, with a certificate made when it starts (its PEM is written to ca_file() for the
// client to trust). Each request is answered from a table of scripted responses by its target; an
// unknown target gets 404. One request per connection. Every request is recorded. The destructor stops
// the server and drops any connection still open (a stalled one included).
//
// A body can be a file streamed in pieces (so a benchmark can serve a gigabyte without holding it), can
// honour "Range: bytes=N-", and can misbehave: stop after some bytes and close, or stop and hang.
// Thread-safe: respond() and requests() may be called while the server runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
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
    // When set, the body is this file's content, read and sent in pieces (`body` is ignored).
    std::filesystem::path body_file;
    // true: "Range: bytes=N-" gets 206 with "Content-Range: bytes N-<last>/<size>" and the rest of the
    // body, or 416 with "Content-Range: bytes */<size>" when N is not below the size. Other Range forms
    // and false: the scripted status with the whole body.
    bool serve_ranges = false;
    // Send only this many bytes of the body (the head still declares the whole length), then close the
    // connection cleanly.
    std::optional<uint64_t> cut_after;
    // Send this many bytes of the body, then keep the connection open without sending anything more
    // until the server stops.
    std::optional<uint64_t> stall_after;
  };

  enum class Scheme { kHttps, kHttp };

  struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first header called `name` (letter case ignored), or empty.
    [[nodiscard]] std::string header(std::string_view name) const;
  };

  // Writes the certificate to `folder`/ca.pem and starts serving.
  explicit HttpsTestServer(const std::filesystem::path& folder, Scheme scheme = Scheme::kHttps);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  void respond(std::string target, Response response);

  [[nodiscard]] uint16_t port() const;
  // "https://127.0.0.1:<port><target>" ("http://" in plain mode)
  [[nodiscard]] std::string url(std::string_view target) const;
  [[nodiscard]] const std::filesystem::path& ca_file() const;
  [[nodiscard]] std::vector<Request> requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessarin::testing
