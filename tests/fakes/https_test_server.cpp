/*
 * Runs the scripted server on one thread that drives an io_context. An accept loop spawns one
 * coroutine per connection. In HTTPS mode it handshakes first, then reads one request and records
 * it under the mutex. It copies the scripted response for the target, plans status and range,
 * writes the head, and streams the body in pieces up to any cut or stall limit. Finally it either
 * waits for shutdown or closes cleanly. The test thread and the server thread share only the
 * response table and the request log, both guarded by one mutex. The destructor stops the
 * io_context and joins the thread.
 */
#include "fakes/https_test_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "fakes/test_certificate.h"

namespace tessarin::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using SslStream = asio::ssl::stream<tcp::socket>;

namespace {

// Caps each read and write, so a file body is never held in memory whole.
constexpr size_t kPieceBytes = 256 * 1024;

// ASCII case-insensitive comparison; the unsigned char casts keep std::tolower defined for bytes
// above 127.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The body of one response: a text, or a file read in pieces.
class BodySource {
 public:
  // text_ refers to response.body, so a BodySource must not outlive its Response; in serve both
  // are locals and the Response is declared first. For a file, the size comes from seeking to its
  // end.
  explicit BodySource(const HttpsTestServer::Response& response) : text_(response.body) {
    if (!response.body_file.empty()) {
      file_.open(response.body_file, std::ios::binary);
      file_.seekg(0, std::ios::end);
      size_ = static_cast<uint64_t>(file_.tellg());
    } else {
      size_ = text_.size();
    }
  }
  [[nodiscard]] uint64_t size() const { return size_; }

  // Up to kPieceBytes from `offset`.
  std::string read(uint64_t offset, uint64_t limit) {
    // The count is the smallest of the piece size, the caller's limit and the bytes left after
    // offset; once offset reaches the size it is zero, and serve stops on the empty piece.
    const uint64_t count = std::min<uint64_t>({kPieceBytes, limit, size_ - std::min(size_, offset)});
    if (!file_.is_open()) return text_.substr(offset, count);
    std::string piece(count, '\0');
    // Every read seeks to its absolute offset, because the constructor left the position at the
    // end and a range can start mid-file.
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(piece.data(), static_cast<std::streamsize>(count));
    return piece;
  }

 private:
  const std::string& text_;
  std::ifstream file_;
  uint64_t size_ = 0;
};

// The start of "bytes=N-", or nothing for any other form.
std::optional<uint64_t> range_start(std::string_view value) {
  // Accepts only "bytes=" digits "-": "bytes=10-" gives 10, while "bytes=-" (empty digits),
  // "bytes=5-9" (no trailing dash) and "bytes=0-1,5-" (from_chars stops at the inner dash) give
  // nothing.
  if (!value.starts_with("bytes=") || !value.ends_with("-")) return std::nullopt;
  const std::string_view digits = value.substr(6, value.size() - 7);
  uint64_t start = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), start);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return start;
}

// length is both the declared Content-Length and the number of body bytes serve sends before any
// cut or stall limit.
struct Plan {
  unsigned status = 200;
  uint64_t offset = 0;  // first body byte sent
  uint64_t length = 0;  // body bytes declared
  std::vector<std::pair<std::string, std::string>> extra_headers;
};

// Example with size 1000: "bytes=400-" gives 206, offset 400, length 600 and "bytes 400-999/1000";
// "bytes=1000-" gives 416 with length 0. Without serve_ranges, or with any other Range form, the
// scripted status and whole body are kept.
Plan plan_response(const HttpsTestServer::Response& response, const std::string& range, uint64_t size) {
  Plan plan{response.status, 0, size, {}};
  if (!response.serve_ranges) return plan;
  const auto start = range_start(range);
  if (!start) return plan;
  if (*start >= size) {
    return {416, 0, 0, {{"Content-Range", "bytes */" + std::to_string(size)}}};
  }
  return {206, *start, size - *start,
          {{"Content-Range", "bytes " + std::to_string(*start) + "-" + std::to_string(size - 1) + "/" +
                                 std::to_string(size)}}};
}

// The reason phrase comes from Beast's status table. The header order is Connection, optional
// Content-Length, the plan's Content-Range, then the scripted headers. "Connection: close" matches
// the one-request-per-connection handling.
std::string head_text(const HttpsTestServer::Response& response, const Plan& plan) {
  std::string text = "HTTP/1.1 " + std::to_string(plan.status) + " " +
                     std::string(http::obsolete_reason(static_cast<http::status>(plan.status))) + "\r\n";
  text += "Connection: close\r\n";
  if (response.declare_length) text += "Content-Length: " + std::to_string(plan.length) + "\r\n";
  for (const auto& [name, value] : plan.extra_headers) text += name + ": " + value + "\r\n";
  for (const auto& [name, value] : response.headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  return text;
}

// Ends a connection the way each kind of stream ends cleanly, so that a body without Content-Length
// has a proper end: close_notify for TLS, FIN for plain TCP.
asio::awaitable<void> close_cleanly(SslStream& stream) { co_await stream.async_shutdown(asio::use_awaitable); }
// Errors are ignored because the peer may already have gone.
asio::awaitable<void> close_cleanly(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
  co_return;
}

}  // namespace

// An empty result is also what a header present with an empty value gives, so the two cases cannot
// be told apart.
std::string HttpsTestServer::Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

// Lives on the heap behind state_, so the server thread's raw pointer stays valid. responses and
// requests are the only members both threads touch, and only under mutex.
struct HttpsTestServer::State {
  Scheme scheme = Scheme::kHttps;
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::filesystem::path ca_file;
  std::thread thread;

  mutable std::mutex mutex;
  std::map<std::string, Response, std::less<>> responses;
  std::vector<Request> requests;

  // Each connection is spawned detached, so a stalled or slow connection never blocks accepting
  // the next one.
  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      if (scheme == Scheme::kHttp) {
        asio::co_spawn(io, serve_plain(std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(io, serve_tls(SslStream(std::move(socket), tls)), asio::detached);
      }
    }
  }

  // A handshake or I/O error ends only this connection's coroutine.
  asio::awaitable<void> serve_tls(SslStream stream) {
    try {
      co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
      co_await serve(stream);
    } catch (const boost::system::system_error&) {
      // The client went away or gave up early; nothing to tell the test.
    }
  }

  asio::awaitable<void> serve_plain(tcp::socket socket) {
    try {
      co_await serve(socket);
    } catch (const boost::system::system_error&) {
    }
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    co_await http::async_read(stream, buffer, request, asio::use_awaitable);
    // record returns a copy taken under the lock, so a respond() call made during serving does not
    // change this response.
    const Response response = record(request);
    if (response.stall) co_await wait_for_stop();

    BodySource body(response);
    // A missing Range header yields an empty string, which range_start rejects, so the whole body
    // is planned.
    const Plan plan = plan_response(response, std::string(request[http::field::range]), body.size());
    co_await asio::async_write(stream, asio::buffer(head_text(response, plan)), asio::use_awaitable);
    // Example: a declared length of 1000 with cut_after 300 sends 300 bytes and closes while the
    // head still says 1000; stall_after 0 sends nothing and then hangs.
    uint64_t limit = plan.length;
    if (response.cut_after) limit = std::min(limit, *response.cut_after);
    if (response.stall_after) limit = std::min(limit, *response.stall_after);
    for (uint64_t sent = 0; sent < limit;) {
      const std::string piece = body.read(plan.offset + sent, limit - sent);
      // Stops if the body source runs dry early, for instance a file shorter than planned, rather
      // than looping forever.
      if (piece.empty()) break;
      co_await asio::async_write(stream, asio::buffer(piece), asio::use_awaitable);
      sent += piece.size();
    }
    // stall_after is tested for presence, not size, so a stall_after of 0 also holds the
    // connection open.
    if (response.hold_open || response.stall_after) co_await wait_for_stop();
    co_await close_cleanly(stream);
  }

  // Suspends until the server stops; the io_context then destroys this coroutine with its connection.
  asio::awaitable<void> wait_for_stop() {
    // A timer at the maximum time point never fires, so only stopping the io_context ends the
    // wait.
    asio::steady_timer forever(io, asio::steady_timer::time_point::max());
    co_await forever.async_wait(asio::use_awaitable);
  }

  // Copies method, target and every header in arrival order. An unknown target gets a default
  // Response with status 404 and body "not found".
  Response record(const http::request<http::string_body>& request) {
    Request seen;
    seen.method = std::string(request.method_string());
    seen.target = std::string(request.target());
    for (const auto& field : request) seen.headers.emplace_back(field.name_string(), field.value());
    std::lock_guard lock(mutex);
    requests.push_back(seen);
    if (auto it = responses.find(seen.target); it != responses.end()) return it->second;
    Response missing;
    missing.status = 404;
    missing.body = "not found";
    return missing;
  }
};

// Only HTTPS mode makes a certificate; in plain mode ca_file() stays empty. The CA file is written
// before the listener opens, so it exists once the constructor returns.
HttpsTestServer::HttpsTestServer(const std::filesystem::path& folder, Scheme scheme)
    : state_(std::make_unique<State>()) {
  state_->scheme = scheme;
  if (scheme == Scheme::kHttps) {
    const TestCertificate certificate = make_test_certificate();
    state_->ca_file = folder / "ca.pem";
    std::ofstream(state_->ca_file, std::ios::binary) << certificate.certificate_pem;
    state_->tls.use_certificate_chain(asio::buffer(certificate.certificate_pem));
    state_->tls.use_private_key(asio::buffer(certificate.private_key_pem), asio::ssl::context::pem);
  }

  // Port 0 lets the system pick a free port; port() reads it back from the acceptor.
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  // accept_loop is queued before io.run() starts, so the thread begins accepting at once.
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

// stop() makes run() return and join() waits for it, so no handler runs while State is destroyed;
// suspended connection coroutines go away with the io_context.
HttpsTestServer::~HttpsTestServer() {
  state_->io.stop();
  state_->thread.join();
}

// Replaces any earlier response for the same target; it only affects requests recorded after this
// call.
void HttpsTestServer::respond(std::string target, Response response) {
  std::lock_guard lock(state_->mutex);
  state_->responses[std::move(target)] = std::move(response);
}

uint16_t HttpsTestServer::port() const { return state_->acceptor.local_endpoint().port(); }

std::string HttpsTestServer::url(std::string_view target) const {
  const char* scheme = state_->scheme == Scheme::kHttps ? "https" : "http";
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port()) + std::string(target);
}

const std::filesystem::path& HttpsTestServer::ca_file() const { return state_->ca_file; }

// Returns a copy taken under the lock, a snapshot that later requests do not change.
std::vector<HttpsTestServer::Request> HttpsTestServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace tessarin::testing
