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

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string response_text(const HttpsTestServer::Response& response) {
  std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     std::string(http::obsolete_reason(static_cast<http::status>(response.status))) + "\r\n";
  text += "Connection: close\r\n";
  if (response.declare_length) text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  for (const auto& [name, value] : response.headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  text += response.body;
  return text;
}

}  // namespace

std::string HttpsTestServer::Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

struct HttpsTestServer::State {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::filesystem::path ca_file;
  std::thread thread;

  mutable std::mutex mutex;
  std::map<std::string, Response, std::less<>> responses;
  std::vector<Request> requests;

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(io, serve(SslStream(std::move(socket), tls)), asio::detached);
    }
  }

  asio::awaitable<void> serve(SslStream stream) {
    try {
      co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> request;
      co_await http::async_read(stream, buffer, request, asio::use_awaitable);
      const Response response = record(request);
      if (response.stall) co_await wait_for_stop();
      co_await asio::async_write(stream, asio::buffer(response_text(response)), asio::use_awaitable);
      if (response.hold_open) co_await wait_for_stop();
      // close_notify tells the client where a body without Content-Length ends.
      co_await stream.async_shutdown(asio::use_awaitable);
    } catch (const boost::system::system_error&) {
      // The client went away or gave up early; nothing to tell the test.
    }
  }

  // Suspends until the server stops; the io_context then destroys this coroutine with its connection.
  asio::awaitable<void> wait_for_stop() {
    asio::steady_timer forever(io, asio::steady_timer::time_point::max());
    co_await forever.async_wait(asio::use_awaitable);
  }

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

HttpsTestServer::HttpsTestServer(const std::filesystem::path& folder) : state_(std::make_unique<State>()) {
  const TestCertificate certificate = make_test_certificate();
  state_->ca_file = folder / "ca.pem";
  std::ofstream(state_->ca_file, std::ios::binary) << certificate.certificate_pem;
  state_->tls.use_certificate_chain(asio::buffer(certificate.certificate_pem));
  state_->tls.use_private_key(asio::buffer(certificate.private_key_pem), asio::ssl::context::pem);

  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

HttpsTestServer::~HttpsTestServer() {
  state_->io.stop();
  state_->thread.join();
}

void HttpsTestServer::respond(std::string target, Response response) {
  std::lock_guard lock(state_->mutex);
  state_->responses[std::move(target)] = std::move(response);
}

uint16_t HttpsTestServer::port() const { return state_->acceptor.local_endpoint().port(); }

std::string HttpsTestServer::url(std::string_view target) const {
  return "https://127.0.0.1:" + std::to_string(port()) + std::string(target);
}

const std::filesystem::path& HttpsTestServer::ca_file() const { return state_->ca_file; }

std::vector<HttpsTestServer::Request> HttpsTestServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace tessarin::testing
