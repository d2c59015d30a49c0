// A stand-in model server for benchmarks: answers /tokenize and /completion at once with fixed bodies
// (a plan of three actions), one request per connection, on a thread of its own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <nlohmann/json.hpp>

namespace tessarin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Every tokenize call answers this many tokens, so a plan's prompt holds three times as many.
inline constexpr size_t kTokensPerText = 160;

inline std::string tokens_answer(size_t count) {
  nlohmann::json tokens = nlohmann::json::array();
  for (size_t i = 0; i < count; ++i) tokens.push_back(1000 + i);
  return nlohmann::json{{"tokens", tokens}}.dump();
}

inline std::string completion_answer() {
  const std::string content =
      R"({"message":"Added a Hadamard gate and a measurement.","actions":[{"op":"add_gate","gate":"h","qubit":0},)"
      R"({"op":"add_gate","gate":"measure","qubit":0},{"op":"run"}]})";
  return nlohmann::json{{"content", content},
              {"stop", true},
              {"stop_type", "eos"},
              {"truncated", false},
              {"tokens_evaluated", 180},
              {"tokens_predicted", 48},
              {"tokens_cached", 227},
              {"timings",
               {{"prompt_n", 12}, {"prompt_ms", 20.5}, {"prompt_per_second", 585.3},
                {"predicted_n", 48}, {"predicted_ms", 900.1}, {"predicted_per_second", 53.3}}}}
      .dump();
}

// Answers /tokenize and /completion at once with fixed bodies, one request per connection.
class InstantServer {
 public:
  InstantServer() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    answers_["/tokenize"] = tokens_answer(kTokensPerText);
    answers_["/completion"] = completion_answer();
    asio::co_spawn(io_, accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~InstantServer() {
    io_.stop();
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }
  asio::awaitable<void> serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    auto [read_error, read] = co_await http::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (read_error) co_return;
    http::response<http::string_body> response{http::status::ok, 11};
    response.set(http::field::content_type, "application/json; charset=utf-8");
    response.body() = answers_[std::string(parser.get().target())];
    response.keep_alive(false);
    response.prepare_payload();
    co_await http::async_write(socket, response, asio::as_tuple(asio::use_awaitable));
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::map<std::string, std::string> answers_;
  std::thread thread_;
};

// One POST on a new connection, read whole, nothing parsed. The bearer key is the stand-in server's
// unless given; an Origin header is sent when one is given.
inline http::response<http::string_body> bare_post(asio::io_context& io, uint16_t port, const std::string& target,
                                                  const std::string& body,
                                                  const std::string& key = std::string(48, 'a'),
                                                  const std::string& origin = "") {
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  http::request<http::string_body> request{http::verb::post, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::authorization, "Bearer " + key);
  if (!origin.empty()) request.set(http::field::origin, origin);
  request.set(http::field::content_type, "application/json");
  request.keep_alive(false);
  request.body() = body;
  request.prepare_payload();
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return response;
}

}  // namespace tessarin
