// The free-port finder and the readiness probe, against real sockets on 127.0.0.1.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/free_port.h"
#include "runtime/health_probe.h"

namespace tessarin::runtime {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// The port is bound again by a fresh acceptor; a bind without an error shows that nothing held it.
TEST(FreePortTest, GivesAPortThatCanBeBound) {
  auto port = find_free_loopback_port();
  ASSERT_TRUE(port) << port.error().message;
  EXPECT_NE(*port, 0);
  asio::io_context io;
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(tcp::v4(), ec);
  acceptor.bind({asio::ip::address_v4::loopback(), *port}, ec);
  EXPECT_FALSE(ec) << ec.message();
}

// Answers one connection with `answer` (or keeps silent when it is empty) and keeps the request's head.
asio::awaitable<void> answer_once(tcp::acceptor& acceptor, std::string answer, std::string& request_head) {
  auto [accept_error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
  if (accept_error) co_return;
  std::string buffer;
  auto [read_error, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                                         asio::as_tuple(asio::use_awaitable));
  // n counts the bytes up to and including "\r\n\r\n"; bytes read beyond that stay in buffer and
  // are left out.
  request_head = buffer.substr(0, n);
  if (answer.empty()) {
    asio::steady_timer hold(socket.get_executor(), 60s);  // dropped with the io_context
    co_await hold.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return;
  }
  co_await asio::async_write(socket, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
}

// Binding port 0 gives the acceptor a free port, and the fake server and the probe both run on one
// io_context that this thread drives.
bool probe_against(std::string answer, std::string* request_head = nullptr) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  std::string head;
  asio::co_spawn(io, answer_once(acceptor, std::move(answer), head), asio::detached);
  auto result = asio::co_spawn(io, probe_health(acceptor.local_endpoint().port(), 200ms), asio::use_future);
  // Only until the probe is done: a silent server would otherwise hold the io_context.
  while (result.wait_for(0s) != std::future_status::ready) io.run_one_for(10ms);
  // head is written by answer_once only if a request arrived; otherwise it stays empty.
  if (request_head != nullptr) *request_head = head;
  return result.get();
}

std::string answer_with_status(const std::string& status_line) {
  // Content-Length 15 matches the 15 characters of {"status":"ok"}.
  return "HTTP/1.1 " + status_line + "\r\nContent-Length: 15\r\nConnection: close\r\n\r\n{\"status\":\"ok\"}";
}

// Cases on both edges of the 2xx range: 200 and 299 pass, 199 and 300 fail. An answer that is not
// HTTP fails, and so does silence, which lasts past the probe's 200 ms time-out.
TEST(HealthProbeTest, OnlyA2xxAnswerMeansReady) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {answer_with_status("200 OK"), true},
      {answer_with_status("204 No Content"), true},
      {answer_with_status("299 Whatever"), true},
      {answer_with_status("300 Multiple Choices"), false},
      {answer_with_status("199 Odd"), false},
      {answer_with_status("503 Service Unavailable"), false},
      {answer_with_status("401 Unauthorized"), false},
      {"not http at all\r\n\r\n", false},
      {"", false},  // silence until the time-out
  };
  for (const auto& [answer, ready] : cases) EXPECT_EQ(probe_against(answer), ready) << answer;
}

TEST(HealthProbeTest, AsksForHealthWithoutAuthorisation) {
  std::string head;
  ASSERT_TRUE(probe_against(answer_with_status("200 OK"), &head));
  EXPECT_THAT(head, ::testing::StartsWith("GET /health HTTP/1.1\r\n"));
  // Matched without the first letter so that both "Authorization" and "authorization" are caught.
  EXPECT_THAT(head, ::testing::Not(::testing::HasSubstr("uthorization")));
}

// The port is free but nobody listens on it, so the connection is refused. io.run returns once the
// probe finishes because nothing else is queued.
TEST(HealthProbeTest, NobodyListeningMeansNotReady) {
  auto port = find_free_loopback_port();
  ASSERT_TRUE(port);
  asio::io_context io;
  auto result = asio::co_spawn(io, probe_health(*port, 200ms), asio::use_future);
  io.run();
  EXPECT_FALSE(result.get());
}

}  // namespace
}  // namespace tessarin::runtime
