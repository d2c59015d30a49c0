// The server around the guard: which port it takes, request bodies and their limits, and how it holds
// up against slow, numerous or oversized clients.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bridge_fixture.h"
#include "core/config.h"
#include "http_client.h"

namespace tessarin::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr size_t kLimit = 2'097'152;
const std::string kTooLong = "Failed to buffer the request body: length limit exceeded";
const std::string kClosed = R"({"error":"pairing is not open: press \"Pair a website\" in the Tessarin app"})";

std::string host(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Listeners on five consecutive ports, away from the range the system hands out, so that no other test
// of a parallel run can take one of them meanwhile.
class HeldPorts {
 public:
  HeldPorts() {
    std::mt19937 pick(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
      const uint16_t first = static_cast<uint16_t>(20000 + pick() % 10000);
      listeners_.clear();
      for (uint16_t port = first; port < first + 5; ++port) {
        asio::ip::tcp::acceptor listener(io_);
        boost::system::error_code ec;
        listener.open(asio::ip::tcp::v4(), ec);
        if (!ec) listener.bind({asio::ip::address_v4::loopback(), port}, ec);
        if (!ec) listener.listen(8, ec);
        if (ec) break;
        listeners_.push_back(std::move(listener));
      }
      if (listeners_.size() == 5) {
        first_ = first;
        return;
      }
    }
    throw std::runtime_error("no five free consecutive ports");
  }
  uint16_t first() const { return first_; }
  void release_from(size_t index) { listeners_.erase(listeners_.begin() + static_cast<std::ptrdiff_t>(index), listeners_.end()); }

 private:
  asio::io_context io_;
  std::vector<asio::ip::tcp::acceptor> listeners_;
  uint16_t first_ = 0;
};

using ServerTest = BridgeTest;

TEST_F(ServerTest, TakesTheFirstFreePortOfItsRange) {
  HeldPorts held;
  auto with = options();
  with.first_port = held.first();
  with.last_port = static_cast<uint16_t>(held.first() + 4);
  held.release_from(2);

  const uint16_t port = start(std::move(with));
  EXPECT_EQ(port, held.first() + 2);
  EXPECT_EQ(sink_.names(), std::vector<std::string>{"changed"});
  EXPECT_EQ(send_one(port, request_text("GET", "/nowhere", host(port), kDev)).status, 404u);
}

TEST_F(ServerTest, WithEveryPortTakenItSaysSoOnceAndLeavesThePortAbsent) {
  HeldPorts held;
  auto with = options();
  with.first_port = held.first();
  with.last_port = static_cast<uint16_t>(held.first() + 4);

  ::testing::internal::CaptureStderr();
  bridge::start_bridge(io_.get_executor(), core_, with);
  const std::string written = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(written, "bridge: no free port in " + std::to_string(held.first()) + "..=" +
                         std::to_string(held.first() + 4) + ": Address already in use (os error 98)\n");
  EXPECT_EQ(core::bridge_port(*core_), std::nullopt);
  EXPECT_TRUE(sink_.events().empty());
}

struct BodyCase {
  std::string name;
  std::string request;  // "{host}" stands for the Host line
  unsigned status;
  std::string body;
};

std::string padded_code_body(size_t size) {
  std::string body = R"({"code":"123456"})";
  body.append(size - body.size(), ' ');
  return body;
}

std::string chunked(const std::vector<size_t>& sizes) {
  std::string text;
  for (size_t size : sizes) {
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    text += line + std::string(size, ' ') + "\r\n";
  }
  return text + "0\r\n\r\n";
}

TEST_F(ServerTest, ReadsBodiesUpToTheLimitAndRefusesLongerOnes) {
  const uint16_t port = start();
  const std::string head = "POST /v1/pair HTTP/1.1\r\nHost: " + host(port) + "\r\nOrigin: " + kDev + "\r\n";
  const std::vector<BodyCase> cases = {
      {"AtTheLimit", request_text("POST", "/v1/pair", host(port), kDev, padded_code_body(kLimit)), 403, kClosed},
      {"OneByteOver", request_text("POST", "/v1/pair", host(port), kDev, padded_code_body(kLimit + 1)), 413, kTooLong},
      {"ThreeMebibytes", request_text("POST", "/v1/pair", host(port), kDev, std::string(3 << 20, ' ')), 413, kTooLong},
      {"ChunkedAtTheLimit", head + "Transfer-Encoding: chunked\r\n\r\n" + chunked({kLimit / 2, kLimit / 2}), 400,
       R"({"error":"the body must be JSON"})"},
      {"ChunkedOver", head + "Transfer-Encoding: chunked\r\n\r\n" + chunked({kLimit / 2, kLimit / 2, 1}), 413,
       kTooLong},
      {"BadChunk", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400,
       "Failed to buffer the request body: bad chunk"},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = core_->request_counts.get().pair_failed;
    // The whole request goes out before the reply is read: a server that closed without reading the rest
    // would make the client see a reset instead of the reply.
    const HttpReply reply = send_one(port, c.request);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.header("access-control-allow-origin"), kDev);
    EXPECT_EQ(core_->request_counts.get().pair_failed, before + 1);
    EXPECT_EQ(core_->activity_log.get().front().status, c.status);
    if (c.status != 403) {
      EXPECT_EQ(reply.header("content-type"), c.status == 413 || c.body.starts_with("Failed")
                                                  ? "text/plain; charset=utf-8"
                                                  : "application/json");
    }
  }
}

// Parsing up to 2 MiB takes milliseconds at best; the bridge's one thread must not wait for it.
TEST_F(ServerTest, ALongBodyIsReadOnTheBlockingPool) {
  const uint16_t port = start();
  auto pool = hold_blocking_pool();
  TestConnection pairing(port);
  pairing.send(request_text("POST", "/v1/pair", host(port), kDev, padded_code_body(kLimit)));
  TestConnection short_body(port);
  short_body.send(request_text("POST", "/v1/pair", host(port), kDev, padded_code_body(1024)));
  const HttpReply served = short_body.read_reply();
  EXPECT_EQ(served.body, kClosed);
  const std::string status = request_text("GET", "/v1/status", host(port), std::nullopt);
  EXPECT_EQ(send_one(port, status).status, 200u);
  EXPECT_FALSE(pairing.readable_within(0ms));

  pool->release();
  EXPECT_EQ(pairing.read_reply().body, kClosed);
}

TEST_F(ServerTest, AsksForTheBodyOnlyWhenItWillReadIt) {
  const uint16_t port = start();
  TestConnection waiting(port);
  waiting.send(request_text("POST", "/v1/pair", host(port), kDev, "", {"Expect: 100-continue", "Content-Length: 17"}));
  EXPECT_EQ(waiting.read_reply().status, 100u);
  waiting.send(R"({"code":"123456"})");
  EXPECT_EQ(waiting.read_reply().body, kClosed);

  TestConnection too_long(port);
  too_long.send(request_text("POST", "/v1/pair", host(port), kDev, "",
                             {"Expect: 100-continue", "Content-Length: " + std::to_string(kLimit + 1)}));
  EXPECT_EQ(too_long.read_reply().status, 413u);
  EXPECT_TRUE(too_long.closed_by_server(10s));
}

TEST_F(ServerTest, KeepsTheConnectionOpenUnlessABodyWasLeftUnread) {
  const uint16_t port = start();
  TestConnection connection(port);
  for (int i = 0; i < 3; ++i) {
    connection.send(request_text("GET", "/nowhere", host(port), kDev));
    EXPECT_EQ(connection.read_reply().status, 404u);
  }
  connection.send(request_text("POST", "/nowhere", host(port), kDev, "left unread"));
  const HttpReply reply = connection.read_reply();
  EXPECT_EQ(reply.status, 404u);
  EXPECT_EQ(reply.header("connection"), "close");
  EXPECT_TRUE(connection.closed_by_server(10s));
}

// A browser may hold its first request back while it asks the user whether the page may reach local
// programs; once a request has begun, the shorter header time-out applies.
TEST_F(ServerTest, WaitsLongForTheFirstByteButNotForTheRestOfTheHeader) {
  auto with = options();
  with.header_timeout = 50ms;
  const uint16_t port = start(std::move(with));

  TestConnection silent(port);
  TestConnection slow(port);
  slow.send("GET /v1/status HTTP/1.1\r\n");
  EXPECT_TRUE(slow.closed_by_server(10s));
  EXPECT_FALSE(silent.closed_by_server(200ms));  // four header time-outs without a byte
  silent.send(request_text("GET", "/nowhere", host(port), kDev));
  EXPECT_EQ(silent.read_reply().status, 404u);
}

TEST_F(ServerTest, ClosesAConnectionThatNeverSendsARequest) {
  auto with = options();
  with.first_byte_timeout = 50ms;
  const uint16_t port = start(std::move(with));
  TestConnection silent(port);
  EXPECT_TRUE(silent.closed_by_server(10s));
}

TEST_F(ServerTest, AStalledBodyIsAnswered400) {
  auto with = options();
  with.body_timeout = 50ms;
  const uint16_t port = start(std::move(with));
  TestConnection stalled(port);
  stalled.send(request_text("POST", "/v1/pair", host(port), kDev, "", {"Content-Length: 100"}) + R"({"code":)");
  const HttpReply reply = stalled.read_reply();
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.body, "Failed to buffer the request body: timed out");
  EXPECT_EQ(reply.header("access-control-allow-origin"), kDev);
  EXPECT_EQ(core_->activity_log.get().front().status, 400u);
  EXPECT_TRUE(stalled.closed_by_server(10s));
}

TEST_F(ServerTest, RepliesToHeadWithoutABody) {
  const uint16_t port = start();
  TestConnection connection(port);
  connection.send(request_text("HEAD", "/nowhere", host(port), kDev));
  const HttpReply head = connection.read_head_reply();
  EXPECT_EQ(head.status, 404u);
  EXPECT_EQ(head.content_length, std::to_string(std::string_view(R"({"error":"not found"})").size()));
  connection.send(request_text("HEAD", "/nowhere", "elsewhere", kDev));
  EXPECT_EQ(connection.read_head_reply().status, 403u);
  // Had a body followed either header, it would now be read as the start of this reply.
  connection.send(request_text("GET", "/nowhere", host(port), kDev));
  const HttpReply get = connection.read_reply();
  EXPECT_EQ(get.status, 404u);
  EXPECT_EQ(get.body, R"({"error":"not found"})");
}

// A connection that waits on its client gives way to a new one at the cap, longest waiting first.
TEST_F(ServerTest, AtTheCapANewConnectionTakesThePlaceOfTheLongestWaiting) {
  auto with = options();
  with.max_connections = 2;
  const uint16_t port = start(std::move(with));
  TestConnection older(port);
  TestConnection newer(port);
  for (TestConnection* connection : {&newer, &older}) {  // older has now waited least
    connection->send(request_text("GET", "/nowhere", host(port), kDev));
    EXPECT_EQ(connection->read_reply().status, 404u);
  }

  TestConnection third(port);
  third.send(request_text("GET", "/nowhere", host(port), kDev));
  EXPECT_EQ(third.read_reply().status, 404u);
  EXPECT_TRUE(newer.closed_by_server(10s));
  older.send(request_text("GET", "/nowhere", host(port), kDev));
  EXPECT_EQ(older.read_reply().status, 404u);
}

TEST_F(ServerTest, AFloodOfIdleAndSlowConnectionsLeavesStatusAnswering) {
  auto with = options();
  with.max_connections = 16;
  const uint16_t port = start(std::move(with));
  std::vector<std::unique_ptr<TestConnection>> flood;
  for (int i = 0; i < 48; ++i) {
    flood.push_back(std::make_unique<TestConnection>(port));
    if (i % 2 == 0) flood.back()->send("GET /v1/status HTTP/1.1\r\nHo");  // a request that never ends
  }
  for (int round = 0; round < 3; ++round) {
    TestConnection status(port);
    status.send(request_text("GET", "/v1/status", host(port), std::nullopt));
    ASSERT_TRUE(status.readable_within(10s));  // without making room: the 30 s header time-out
    EXPECT_EQ(status.read_reply().status, 200u);
  }
}

// Clients that send request after request and never read the replies leave their connections' writes
// stalled. Past the write-progress limit such a connection counts as waiting on its client: a status
// request still finds a place at the cap, and only the connection closed to make room loses its replies.
TEST_F(ServerTest, ClientsThatNeverReadGiveWayAtTheCap) {
  auto with = options();
  with.max_connections = 2;
  with.write_progress_limit = 50ms;
  with.write_timeout = 600s;  // only the progress limit can free a place in this test's time
  const uint16_t port = start(std::move(with));
  const std::string request = request_text("GET", "/v1/status", host(port), std::nullopt);
  TestConnection first(port, 4096);
  TestConnection second(port, 4096);
  const size_t sent[] = {first.send_until_blocked(request), second.send_until_blocked(request)};

  TestConnection status(port);
  status.send(request);
  ASSERT_TRUE(status.readable_within(30s));
  EXPECT_EQ(status.read_reply().status, 200u);

  // Reading now, the one not closed to make room gets every reply: stalling alone cuts nobody off. (The
  // other may have got every reply too, when the server had sent them all before closing it.)
  size_t served_whole = 0;
  for (auto [connection, requests] : {std::pair{&first, sent[0]}, std::pair{&second, sent[1]}}) {
    size_t answered = 0;
    try {
      while (answered < requests && connection->readable_within(10s) && connection->read_reply().status == 200u) {
        ++answered;
      }
    } catch (const std::exception&) {
      // closed to make room
    }
    if (answered == requests) ++served_whole;
  }
  EXPECT_GE(served_whole, 1u);
}

// A connection whose handler runs is never closed to make room; with every one at work, a new connection
// waits until one of them waits on its client again.
TEST_F(ServerTest, ConnectionsAtWorkKeepTheirPlace) {
  write_file(dir_ / "user" / "mine.gguf", "my adapter");
  core::update_config(*core_, [&](core::Config& config) {
    config.settings.adapter_path = (dir_ / "user" / "mine.gguf").string();
  });
  auto with = options();
  with.max_connections = 1;
  const uint16_t port = start(std::move(with));
  auto pool = hold_blocking_pool();
  TestConnection working(port);  // its status waits for the adapter's digest from the pool
  working.send(request_text("GET", "/v1/status", host(port), std::nullopt));
  EXPECT_FALSE(working.readable_within(100ms));

  TestConnection waiting(port);
  waiting.send(request_text("GET", "/nowhere", host(port), kDev));
  EXPECT_FALSE(waiting.readable_within(200ms));
  pool->release();
  EXPECT_EQ(working.read_reply().status, 200u);
  ASSERT_TRUE(waiting.readable_within(10s));
  EXPECT_EQ(waiting.read_reply().status, 404u);
  EXPECT_TRUE(working.closed_by_server(10s));
}

// Running out of file descriptors makes accepting fail for a while; serving must go on afterwards.
TEST_F(ServerTest, KeepsServingAfterAcceptingFailed) {
  const uint16_t port = start();
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit lowered = original;
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  asio::io_context io;
  asio::ip::tcp::socket client(io);
  client.open(asio::ip::tcp::v4());
  ::testing::internal::CaptureStderr();  // before the descriptors run out: it needs one
  std::vector<int> filler;
  for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);

  client.connect({asio::ip::address_v4::loopback(), port});  // queued by the kernel; the bridge cannot take it
  const std::string request = request_text("GET", "/nowhere", host(port), kDev);
  asio::write(client, asio::buffer(request));
  // Standard error now goes to a file; it grows when the bridge reports the failed accept.
  for (int i = 0; i < 1000; ++i) {
    struct stat captured {};
    if (::fstat(2, &captured) == 0 && captured.st_size > 0) break;
    std::this_thread::sleep_for(10ms);
  }
  for (int fd : filler) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "bridge: accepting a connection failed, retrying: Too many open files (os error 24)\n");

  char reply[12] = {};
  asio::read(client, asio::buffer(reply));
  EXPECT_EQ(std::string(reply, sizeof reply), "HTTP/1.1 404");
}

}  // namespace
}  // namespace tessarin::testing
