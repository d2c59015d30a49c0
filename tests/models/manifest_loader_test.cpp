/*
 * Exercises load_manifest against a local HTTPS test server that trusts its own certificate
 * authority, checking which list ends up installed, what note is left, which events the sink
 * records and which requests reach the server. Each test registers canned responses by path, then
 * calls the fixture's load, which first installs a placeholder list and note so that the outcome
 * must replace both. A parameterized suite runs every failure shape through one check that the
 * built-in list stays in force with a note naming the address and the error. Separate tests cover
 * refused addresses, redirects, body-size limits and the status-message helper.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <thread>
#include <chrono>
#include <string>

#include "core/core.h"
#include "core/model_list.h"
#include "fakes/https_test_server.h"
#include "models/manifest_loader.h"
#include "support/core_executor.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace tessarin::models {
namespace {

using namespace std::chrono_literals;
using testing::HttpsTestServer;

// Parses the bundled manifest text and unwraps it; tests compare the installed list against this
// whenever a load falls back.
Manifest builtin() { return parse_manifest(builtin_manifest()).value(); }

// A valid list that differs from the built-in one.
std::string good_list() {
  // The 64 'b' characters give the sha256 field the shape of a hex digest, and with the https url
  // and a positive size the base entry counts as downloadable, so parse_manifest accepts the list.
  return R"({"schema":1,"updated":"from the server","files":[{"id":"base","name":"Base","file":"base.gguf",)"
         R"("url":"https://h/base.gguf","sha256":")" + std::string(64, 'b') + R"(","size":5}]})";
}

// Sets only status and body; every other field keeps the test server's default, which the helpers
// below change one at a time.
HttpsTestServer::Response reply(unsigned status, std::string body) {
  HttpsTestServer::Response response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// Same as a 200 reply but without a Content-Length header, so the client cannot learn the body
// size before reading it.
HttpsTestServer::Response undeclared(std::string body) {
  HttpsTestServer::Response response = reply(200, std::move(body));
  response.declare_length = false;
  return response;
}

// A body without Content-Length whose connection never closes, so it never ends.
HttpsTestServer::Response endless(std::string body) {
  HttpsTestServer::Response response = undeclared(std::move(body));
  response.hold_open = true;
  return response;
}

// No status or body, only stall; the failure table expects this to end in a sending error once the
// short time-out passes.
HttpsTestServer::Response stalled() {
  HttpsTestServer::Response response;
  response.stall = true;
  return response;
}

// Each test gets a fresh temp directory, an HTTPS test server rooted in it, a recording sink, and
// a core built from them.
class LoadManifestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The version passed here is the one the client's User-Agent is expected to carry.
    core_ = core::create_core({"1.2.3", dir_ / "data", dir_ / "app" / "llama", dir_ / "app", sink_.sink(),
                               testing::core_executor()});
    // Keeps the client that create_core built before swapping in one that trusts the test server's
    // authority, so a test can put it back.
    original_client_ = core_->http_client;
    core_->http_client = core_->http_client->with_ca_file_for_testing(server_.ca_file());
  }

  void set_manifest_url(const std::string& url) {
    // Writes the address through update_config; load_manifest then takes it from the config.
    core::update_config(*core_, [&](core::Config& config) { config.settings.manifest_url = url; });
  }

  // Loads with `url` configured, after putting some other list and note in force, so that every run
  // shows that it replaced both.
  void load(const std::string& url, std::chrono::milliseconds timeout = 10s) {
    install_manifest(*core_, {Manifest{.schema = 1, .updated = "before", .files = {}}, "an older note"});
    // Clearing after install_manifest leaves only the events raised by load_manifest itself, which
    // is why tests can expect exactly one changed event.
    sink_.clear();
    set_manifest_url(url);
    load_manifest(*core_, timeout);
  }

  Manifest manifest() const { return manifest_snapshot(*core_); }
  // The note left by the last load; nullopt when there is none.
  std::optional<std::string> note() const { return core_->manifest_error.get(); }

  // The note always names the configured address, not a redirect target, as the redirect test
  // shows.
  static std::string note_for(const std::string& url, const std::string& error) {
    return "Could not use the manifest at " + url + ": " + error + ". Using the built-in one.";
  }

  testing::TempDir dir_;
  // Declared after dir_ so the directory already exists when the server is built from its path:
  // members are built in declaration order.
  HttpsTestServer server_{dir_.path()};
  testing::RecordingSink sink_;
  std::shared_ptr<core::Core> core_;
  std::shared_ptr<const HttpClient> original_client_;
};

// A core made with its own data folder must start with the built-in list and no note, and with a
// client carrying the version-based User-Agent, a 20-second connect timeout and no test authority.
TEST_F(LoadManifestTest, CreateCoreStartsWithTheBuiltInListAndTheSharedClient) {
  auto fresh = core::create_core({"1.2.3", dir_ / "fresh", dir_ / "app" / "llama", dir_ / "app", sink_.sink(),
                                  testing::core_executor()});
  EXPECT_EQ(manifest_snapshot(*fresh), builtin());
  EXPECT_EQ(fresh->manifest_error.get(), std::nullopt);
  ASSERT_NE(fresh->http_client, nullptr);
  EXPECT_EQ(fresh->http_client->options().user_agent, "Tessarin-Desktop/1.2.3");
  EXPECT_EQ(fresh->http_client->options().connect_timeout, 20s);
  EXPECT_TRUE(fresh->http_client->options().ca_file_for_testing.empty());
}

TEST_F(LoadManifestTest, InstallsAGoodListClearsTheNoteAndSaysChanged) {
  server_.respond("/models.json", reply(200, good_list()));
  load(server_.url("/models.json"));

  EXPECT_EQ(manifest(), parse_manifest(good_list()).value());
  EXPECT_EQ(note(), std::nullopt);
  // Exactly one changed event with an empty object payload, and exactly one GET carrying the
  // User-Agent.
  EXPECT_EQ(sink_.names(), std::vector<std::string>{"changed"});
  EXPECT_EQ(sink_.events()[0].payload, nlohmann::json::object());

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/models.json");
  EXPECT_EQ(requests[0].header("User-Agent"), "Tessarin-Desktop/1.2.3");
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "");  // the body arrives as sent
}

TEST_F(LoadManifestTest, FollowsARedirectAndNamesTheFinalAddressInAStatusError) {
  HttpsTestServer::Response moved = reply(302, "see elsewhere");
  moved.headers = {{"Location", "/models.json"}};
  server_.respond("/old.json", moved);
  server_.respond("/models.json", reply(200, good_list()));
  load(server_.url("/old.json"));
  EXPECT_EQ(manifest(), parse_manifest(good_list()).value());
  EXPECT_EQ(note(), std::nullopt);

  // The second round redirects to a path the server has no response for; the expected 404 message
  // names the final address inside the error, while the note's prefix keeps the configured one.
  moved.headers = {{"Location", "/gone.json"}};
  server_.respond("/old.json", moved);
  load(server_.url("/old.json"));
  EXPECT_EQ(note(), note_for(server_.url("/old.json"), "HTTP status client error (404 Not Found) for url (" +
                                                           server_.url("/gone.json") + ")"));
}

TEST_F(LoadManifestTest, NeverFollowsARedirectAwayFromHttps) {
  // A plain-http hop would let anyone on the path replace the list and the digests it vouches for.
  // The plain server would answer with a good list; it must never be asked.
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::acceptor plain(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::atomic<bool> asked = false;
  // Records any connection at all; because it would serve a good list, a followed redirect would
  // also leave a list other than the built-in one.
  plain.async_accept([&](boost::system::error_code ec, asio::ip::tcp::socket socket) {
    if (ec) return;
    asked = true;
    const std::string body = good_list();
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body;
    char request[4096];
    boost::system::error_code ignored;
    socket.read_some(asio::buffer(request), ignored);
    asio::write(socket, asio::buffer(answer), ignored);
  });
  // Serves on its own thread for at most ten seconds; the stop and join after the load make sure
  // the thread has ended before the flag is read.
  std::thread serving([&] { io.run_for(10s); });

  HttpsTestServer::Response moved = reply(302, "see elsewhere");
  // Points the redirect at the plain server's actual port, taken from the acceptor bound to port
  // 0.
  moved.headers = {{"Location", "http://127.0.0.1:" + std::to_string(plain.local_endpoint().port()) + "/m.json"}};
  server_.respond("/old.json", moved);
  load(server_.url("/old.json"));
  io.stop();
  serving.join();

  EXPECT_FALSE(asked);
  EXPECT_EQ(manifest(), builtin());
  EXPECT_NE(note(), std::nullopt);
}

// An empty address falls back to the built-in list with no note and still raises changed, without
// contacting the server.
TEST_F(LoadManifestTest, AnEmptyAddressInstallsTheBuiltInListWithoutARequest) {
  load("");
  EXPECT_EQ(manifest(), builtin());
  EXPECT_EQ(note(), std::nullopt);
  EXPECT_EQ(sink_.names(), std::vector<std::string>{"changed"});
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(LoadManifestTest, ABodyOfExactlyTheLimitIsAccepted) {
  std::string body = good_list();
  // Padding with spaces brings the body to exactly kMaxManifestBytes without changing the parsed
  // value.
  body.resize(kMaxManifestBytes, ' ');  // white space after the value is allowed
  // Runs once with Content-Length and once without, since the limit has to hold on both paths.
  for (const bool declare_length : {true, false}) {
    server_.respond("/limit.json", declare_length ? reply(200, body) : undeclared(body));
    load(server_.url("/limit.json"));
    EXPECT_EQ(manifest(), parse_manifest(good_list()).value()) << "declared: " << declare_length;
    EXPECT_EQ(note(), std::nullopt);
  }
}

// A character cut short is one replacement, as long as its bytes: at the limit it stays at the limit.
TEST_F(LoadManifestTest, ACutCharacterDoesNotPushAListPastTheLimit) {
  std::string body = good_list();
  // Replaces the four bytes of "from" with three bytes of a character cut short, so the body is
  // one byte shorter until the padding brings it back to exactly the limit.
  body.replace(body.find("from the server"), 4, "\xF0\x9F\x98");
  body.resize(kMaxManifestBytes, ' ');
  server_.respond("/cut.json", reply(200, body));
  load(server_.url("/cut.json"));
  EXPECT_EQ(note(), std::nullopt);
  // The cut character becomes one replacement before the rest of the field, and the list is still
  // accepted.
  EXPECT_EQ(manifest().updated, "\xEF\xBF\xBD the server");
}

// One row of the failure table: the name, also used as the test name, the canned response, and the
// error text expected inside the note.
struct FailureCase {
  std::string name;
  HttpsTestServer::Response response;
  std::string error;  // "{url}" stands for the request address
};

// Prints only the name, so gtest's output for a failing case does not dump whole response bodies.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class LoadManifestFailureTest : public LoadManifestTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoadManifestFailureTest, LeavesTheBuiltInListWithANote) {
  const FailureCase& c = GetParam();
  server_.respond("/m.json", c.response);
  const std::string url = server_.url("/m.json");
  // Only the cases that end by the time-out get a short one, and even that leaves a loaded machine time
  // for the handshake; an endless body past the limit ends by its size.
  const bool ends_by_time_out = c.response.stall || (c.response.hold_open && c.error != "manifest is too large");
  // Only TimeOut and BodyTimeOut get one second; TooLargeEndless keeps ten seconds because it ends
  // at the size limit.
  load(url, ends_by_time_out ? 1s : 10s);

  std::string error = c.error;
  // Puts the request address in place of the first {url}; 5 is the length of that placeholder.
  if (const size_t at = error.find("{url}"); at != std::string::npos) error.replace(at, 5, url);
  EXPECT_EQ(note(), note_for(url, error));
  EXPECT_EQ(manifest(), builtin());
  EXPECT_EQ(sink_.names(), std::vector<std::string>{"changed"});
  // Exactly one request reached the server, so a failure is not retried.
  EXPECT_EQ(server_.requests().size(), 1u);
}

std::string oversized() {
  std::string body = good_list();
  // One byte past the limit, with the extra bytes as spaces after the valid JSON.
  body.resize(kMaxManifestBytes + 1, ' ');
  return body;
}

// Lossy decoding turns one invalid byte into three: within the limit as bytes, past it as text.
std::string past_the_limit_once_decoded() {
  std::string body = good_list();
  // Replacing the 15 bytes of "from the server" with one invalid byte and then padding gives a
  // body of exactly kMaxManifestBytes, which grows by two bytes, to the limit plus two, once
  // decoded.
  body.replace(body.find("from the server"), 15, "\xFF");
  body.resize(kMaxManifestBytes, ' ');
  return body;
}

// ServerError serves a good list and still fails, so the status is judged before the body;
// UnknownStatus shows that 599 still counts as a server error; ByteOrderMark shows that a leading
// mark is not skipped; NewerSchema fails on its schema even with an empty file list, before any
// base check.
INSTANTIATE_TEST_SUITE_P(
    Failures, LoadManifestFailureTest,
    ::testing::Values(
        FailureCase{"NotFound", reply(404, "no"), "HTTP status client error (404 Not Found) for url ({url})"},
        FailureCase{"ServerError", reply(500, good_list()),
                    "HTTP status server error (500 Internal Server Error) for url ({url})"},
        FailureCase{"UnknownStatus", reply(599, ""),
                    "HTTP status server error (599 <unknown status code>) for url ({url})"},
        FailureCase{"TimeOut", stalled(), "error sending request for url ({url})"},
        FailureCase{"TooLargeDeclared", reply(200, oversized()), "manifest is too large"},
        FailureCase{"TooLargeUndeclared", undeclared(oversized()), "manifest is too large"},
        // Reading stops at the limit: the fetch does not wait for the end of an endless body.
        FailureCase{"TooLargeEndless", endless(oversized()), "manifest is too large"},
        FailureCase{"BodyTimeOut", endless(good_list()), "error reading response body for url ({url})"},
        FailureCase{"TooLargeOnceDecoded", reply(200, past_the_limit_once_decoded()), "manifest is too large"},
        FailureCase{"NotJson", reply(200, "<html>models</html>"), "manifest is not valid JSON"},
        FailureCase{"ByteOrderMark", reply(200, "\xEF\xBB\xBF" + good_list()), "manifest is not valid JSON"},
        FailureCase{"CheckFails", reply(200, R"({"schema":1,"files":[{"id":"base","name":"B","file":"b.gguf"}]})"),
                    "manifest has no downloadable base model"},
        FailureCase{"NewerSchema", reply(200, R"({"schema":2,"files":[]})"), "unsupported manifest schema 2"}),
    [](const ::testing::TestParamInfo<FailureCase>& param_info) { return param_info.param.name; });

// Four near misses: the scheme shortened to http, a leading space, the scheme in capitals, and a
// prefix one slash short; each is refused before any request is sent.
TEST_F(LoadManifestTest, RefusesAnAddressThatIsNotHttpsWithoutARequest) {
  const std::string https = server_.url("/m.json");
  for (const std::string& url : std::vector<std::string>{"http" + https.substr(5), " " + https,
                                                         "HTTPS" + https.substr(5), "https:/"}) {
    load(url);
    EXPECT_EQ(note(), note_for(url, "the manifest URL must start with https://")) << url;
    EXPECT_EQ(manifest(), builtin());
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(LoadManifestTest, AnAddressTheClientCannotParseIsABuilderError) {
  for (const std::string url : {"https://", "https://exa mple.invalid/m.json"}) {
    load(url);
    EXPECT_EQ(note(), note_for(url, "builder error")) << url;
  }
}

TEST_F(LoadManifestTest, NoConnectionAndAnUntrustedCertificateFailBeforeTheResponse) {
  boost::asio::io_context io;
  // Binding to port 0 and then closing the acceptor gives a local port with nothing listening, so
  // the connection is refused.
  boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string refused = "https://127.0.0.1:" + std::to_string(closed.local_endpoint().port()) + "/m.json";
  closed.close();
  load(refused);
  EXPECT_EQ(note(), note_for(refused, "error sending request for url (" + refused + ")"));

  // The client made by create_core trusts only the system's authorities, not the test server's.
  core_->http_client = original_client_;
  server_.respond("/m.json", reply(200, good_list()));
  const std::string url = server_.url("/m.json");
  load(url);
  // A certificate the client does not trust surfaces as the same sending error as a refused
  // connection.
  EXPECT_EQ(note(), note_for(url, "error sending request for url (" + url + ")"));
  EXPECT_EQ(manifest(), builtin());
}

// The range is pinned by its edges: 416 gives a client-error message with its reason phrase, while
// 399 and 600 give no error.
TEST(HttpStatusErrorTest, NamesTheClassTheReasonAndTheAddress) {
  HttpResponseHead head;
  head.status = 416;
  head.url = "https://h/x";
  EXPECT_EQ(http_status_error(head), "HTTP status client error (416 Range Not Satisfiable) for url (https://h/x)");
  head.status = 399;
  EXPECT_EQ(http_status_error(head), std::nullopt);
  head.status = 600;
  EXPECT_EQ(http_status_error(head), std::nullopt);
}

}  // namespace
}  // namespace tessarin::models
