// The guard over real HTTP: each row is one request as a browser or a local program might send it, with
// the reply, its headers in order, and what was recorded.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bridge/http_types.h"
#include "bridge_fixture.h"
#include "core/request_recorder.h"
#include "http_client.h"

namespace tessarin::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using core::RequestCounts;

// Host sent by most rows. with_port puts the bound port in place of {port} before the request is
// written.
constexpr const char* kBoundHost = "127.0.0.1:{port}";

// One activity-log entry as a row expects it. origin is "(no origin)" both when the request had no
// Origin and when it had one that could not be read. path never includes the query.
struct Recorded {
  std::string origin;
  std::string path;
  uint16_t status;
};

// status, body and headers are the exact reply. headers lists every header except content-length,
// in the order received. recorded is nullopt when neither a log entry nor a sink event may appear.
// counted is the change in request counts, and fields left out mean zero.
struct GuardCase {
  std::string name;
  std::string method;
  std::string target;
  // std::nullopt sends no Host line at all. "{other}" stands for the port one below the bound one.
  std::optional<std::string> host;  // "{port}" stands for the bound port
  std::optional<std::string> origin;
  unsigned status;
  std::string body;
  Headers headers;
  std::optional<Recorded> recorded;
  RequestCounts counted;
};

Headers json_only() { return {{"content-type", "application/json"}}; }
// The CORS headers are appended after the given ones. That is the order in which a route reply
// must carry them, since headers are compared as an ordered list.
Headers cors(const std::string& origin, Headers first = {}) {
  first.insert(first.end(), {{"access-control-allow-origin", origin}, {"vary", "Origin"}, {"cache-control", "no-store"}});
  return first;
}
// The complete header list of an accepted preflight. It has no content-type, and its 204 carries
// no content-length.
Headers preflight(const std::string& origin) {
  return {{"access-control-allow-origin", origin},
          {"access-control-allow-methods", "GET, POST, OPTIONS"},
          {"access-control-allow-headers", "Content-Type, Authorization"},
          {"access-control-max-age", "600"},
          {"access-control-allow-private-network", "true"},
          {"vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers, "
                   "Access-Control-Request-Private-Network"}};
}

// The bodies are compared byte for byte, so any change to an error text must be made here too.
const std::string kBadHost = R"({"error":"bad host"})";
const std::string kOriginRequired = R"({"error":"an Origin header is required"})";
const std::string kOriginRefused = R"({"error":"origin not allowed"})";
const std::string kNotFound = R"({"error":"not found"})";
// Stands for the status handler's reply, which the status tests check in full.
const std::string kStatusReply = "(the status object)";
const std::string kNoRun = R"({"error":"no benchmark is running with this key"})";
const std::string kNotPaired = R"({"error":"not paired: pair this site with the Tessarin app first"})";

std::vector<GuardCase> guard_cases() {
  std::vector<GuardCase> cases = {
      {"HostWithAnotherPort", "GET", "/v1/status", "127.0.0.1:{other}", std::nullopt, 403, kBadHost, json_only(),
       Recorded{"(no origin)", "/v1/status", 403}, {.status = 1, .denied = 1}},
      {"LocalhostWithTheBoundPort", "GET", "/v1/status", "localhost:{port}", std::nullopt, 200, kStatusReply,
       json_only(), Recorded{"(no origin)", "/v1/status", 200}, {.status = 1}},
      {"UpperCaseLocalhost", "GET", "/v1/status", "LOCALHOST:{port}", std::nullopt, 403, kBadHost, json_only(),
       Recorded{"(no origin)", "/v1/status", 403}, {.status = 1, .denied = 1}},
      {"HostWithoutPort", "GET", "/v1/status", "127.0.0.1", std::nullopt, 403, kBadHost, json_only(),
       Recorded{"(no origin)", "/v1/status", 403}, {.status = 1, .denied = 1}},
      {"NoHostIsRecordedWithItsOrigin", "GET", "/v1/status", std::nullopt, kDev, 403, kBadHost, json_only(),
       Recorded{kDev, "/v1/status", 403}, {.status = 1, .denied = 1}},
      {"RebindingName", "GET", "/v1/status", "evil.example:{port}", kDev, 403, kBadHost, json_only(),
       Recorded{kDev, "/v1/status", 403}, {.status = 1, .denied = 1}},
      {"StatusWithoutOriginPassesUntouched", "GET", "/v1/status", kBoundHost, std::nullopt, 200, kStatusReply,
       json_only(), Recorded{"(no origin)", "/v1/status", 200}, {.status = 1}},
      {"BenchWithoutOriginPassesUntouched", "POST", "/v1/bench/plan", kBoundHost, std::nullopt, 401, kNoRun,
       json_only(), Recorded{"(no origin)", "/v1/bench/plan", 401}, {.denied = 1}},
      {"PostStatusWithoutOrigin", "POST", "/v1/status", kBoundHost, std::nullopt, 403, kOriginRequired, json_only(),
       Recorded{"(no origin)", "/v1/status", 403}, {.status = 1, .denied = 1}},
      {"OptionsWithoutOrigin", "OPTIONS", "/v1/plan", kBoundHost, std::nullopt, 403, kOriginRequired, json_only(),
       Recorded{"(no origin)", "/v1/plan", 403}, {.plan_failed = 1, .denied = 1}},
      {"GetBenchWithoutOrigin", "GET", "/v1/bench/plan", kBoundHost, std::nullopt, 403, kOriginRequired,
       json_only(), Recorded{"(no origin)", "/v1/bench/plan", 403}, {.denied = 1}},
      {"UnknownPathWithoutOrigin", "GET", "/nowhere", kBoundHost, std::nullopt, 403, kOriginRequired, json_only(),
       Recorded{"(no origin)", "/nowhere", 403}, {.denied = 1}},
      {"UnreadableOriginCountsAsNone", "GET", "/nowhere", kBoundHost, "http://localhost\xC3\xA9", 403,
       kOriginRequired, json_only(), Recorded{"(no origin)", "/nowhere", 403}, {.denied = 1}},
      {"UnreadableOriginOnStatusPassesAsLocal", "GET", "/v1/status", kBoundHost, "http://localhost\x80", 200,
       kStatusReply, json_only(), Recorded{"(no origin)", "/v1/status", 200}, {.status = 1}},
      {"BenchWithAnAllowedOrigin", "POST", "/v1/bench/plan", kBoundHost, kDev, 403, kOriginRefused, json_only(),
       Recorded{kDev, "/v1/bench/plan", 403}, {.denied = 1}},
      {"BenchPreflight", "OPTIONS", "/v1/bench/plan", kBoundHost, kDev, 403, kOriginRefused, json_only(),
       Recorded{kDev, "/v1/bench/plan", 403}, {.denied = 1}},
      {"PreflightOfPlan", "OPTIONS", "/v1/plan", kBoundHost, kDev, 204, "", preflight(kDev), std::nullopt, {}},
      {"PreflightOfAnyPath", "OPTIONS", "/nowhere?x=1", kBoundHost, "https://tessarin.app", 204, "",
       preflight("https://tessarin.app"), std::nullopt, {}},
      {"UnknownPath", "GET", "/nowhere", "localhost:{port}", kDev, 404, kNotFound, cors(kDev, json_only()),
       Recorded{kDev, "/nowhere", 404}, {.denied = 1}},
      {"TrailingSlashIsAnotherPath", "GET", "/v1/status/", kBoundHost, kDev, 404, kNotFound,
       cors(kDev, json_only()), Recorded{kDev, "/v1/status/", 404}, {.denied = 1}},
      {"StatusWithQuery", "GET", "/v1/status?fresh=1", kBoundHost, kDev, 200, kStatusReply,
       cors(kDev, json_only()), Recorded{kDev, "/v1/status", 200}, {.status = 1}},
      {"AbsoluteFormTarget", "GET", "http://127.0.0.1:{port}/v1/status?x", kBoundHost, kDev, 200, kStatusReply,
       cors(kDev, json_only()), Recorded{kDev, "/v1/status", 200}, {.status = 1}},
      {"WrongMethodOnPair", "GET", "/v1/pair", kBoundHost, kDev, 405, "", cors(kDev),
       Recorded{kDev, "/v1/pair", 405}, {.pair_failed = 1}},
      {"WrongMethodOnStatus", "POST", "/v1/status", kBoundHost, kDev, 405, "", cors(kDev),
       Recorded{kDev, "/v1/status", 405}, {.status = 1}},
      {"WrongMethodOnPlanIsNotRecorded", "GET", "/v1/plan", kBoundHost, kDev, 405, "", cors(kDev), std::nullopt, {}},
      {"PlanIsLeftToItsHandlerToRecord", "POST", "/v1/plan", kBoundHost, kDev, 401, kNotPaired,
       cors(kDev, json_only()), Recorded{kDev, "/v1/plan", 401}, {.plan_failed = 1}},
  };
  // n runs on across both loops, so the generated names never repeat: Allowed0 to Allowed7, then
  // Refused8 onward.
  int n = 0;
  for (const char* allowed : {"http://localhost", "http://127.0.0.1", "http://127.0.0.1:1", "http://localhost:08080",
                              "http://127.0.0.1:65535", "https://tessarin.app", "https://www.tessarin.app",
                              "https://beta.tessarin.app"}) {
    cases.push_back({"Allowed" + std::to_string(n++), "GET", "/nowhere", kBoundHost, allowed, 404, kNotFound,
                     cors(allowed, json_only()), Recorded{allowed, "/nowhere", 404}, {.denied = 1}});
  }
  // Refused: port 0 or above 65535, an empty port, any path even "/", look-alike hosts, "null" and
  // "", upper case in scheme or host, an explicit :443, http to tessarin.app, other subdomains,
  // and https to localhost.
  for (const char* refused :
       {"http://localhost:0", "http://localhost:00000", "http://localhost:65536", "http://localhost:123456",
        "http://localhost:", "http://localhost/", "http://localhost:5173/", "http://127.0.0.1.example",
        "http://localhost.evil.example", "null", "", "HTTP://localhost", "http://LOCALHOST",
        "https://tessarin.app/", "https://tessarin.app:443", "http://tessarin.app", "https://evil.tessarin.app",
        "https://localhost"}) {
    // These rows ask for /v1/status, so each refusal counts under status as well as denied.
    cases.push_back({"Refused" + std::to_string(n++), "GET", "/v1/status", kBoundHost, refused, 403, kOriginRefused,
                     json_only(), Recorded{refused, "/v1/status", 403}, {.status = 1, .denied = 1}});
  }
  return cases;
}

std::string with_port(std::string text, uint16_t port) {
  for (auto [key, value] : {std::pair<std::string, uint16_t>{"{port}", port},
                            std::pair<std::string, uint16_t>{"{other}", static_cast<uint16_t>(port - 1)}}) {
    if (const auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), std::to_string(value));
  }
  return text;
}

// Field-by-field difference, listed in RequestCounts' declaration order because the braces fill
// fields by position. It keeps earlier rows' requests out of each row's comparison.
RequestCounts delta(const RequestCounts& before, const RequestCounts& after) {
  return {after.status - before.status,           after.pair_ok - before.pair_ok,
          after.pair_failed - before.pair_failed, after.plan_ok - before.plan_ok,
          after.plan_failed - before.plan_failed, after.denied - before.denied};
}

using GuardTest = BridgeTest;

// Each row uses its own connection. The counts and log size are taken before the request, and the
// sink is cleared, so each row's checks see only that request.
TEST_F(GuardTest, AnswersHeadersAndRecordsEveryRequestAsTheTableSays) {
  const uint16_t port = start();
  for (const GuardCase& c : guard_cases()) {
    SCOPED_TRACE(c.name);
    const auto host = c.host ? std::optional(with_port(*c.host, port)) : std::nullopt;
    const auto counts_before = core_->request_counts.get();
    const auto log_before = core_->activity_log.get().size();
    sink_.clear();

    HttpReply reply;
    // A row that fails to connect or to parse is reported, and the remaining rows still run.
    try {
      reply = send_one(port, request_text(c.method, with_port(c.target, port), host, c.origin));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }

    EXPECT_EQ(reply.status, c.status);
    // The status body is checked only by its app field.
    if (c.body == kStatusReply) {
      EXPECT_EQ(nlohmann::json::parse(reply.body).value("app", ""), "Tessarin");
    } else {
      EXPECT_EQ(reply.body, c.body);
    }
    EXPECT_EQ(reply.headers, c.headers);
    // Every reply except a 204 must announce its length.
    EXPECT_EQ(reply.content_length.has_value(), c.status != 204);
    EXPECT_EQ(delta(counts_before, core_->request_counts.get()), c.counted);
    const auto log = core_->activity_log.get();
    if (c.recorded) {
      // Exactly one entry is added, and the test expects the newest at the front of the log.
      ASSERT_EQ(log.size(), log_before + 1);
      EXPECT_EQ(log.front().origin, c.recorded->origin);
      EXPECT_EQ(log.front().path, c.recorded->path);
      EXPECT_EQ(log.front().status, c.recorded->status);
      // The fake clock does not move during the request, so the elapsed time is 0.
      EXPECT_EQ(log.front().ms, 0u);
      EXPECT_EQ(log.front().request, std::nullopt);
      // Each recorded request emits exactly one sink event, named "request".
      EXPECT_EQ(sink_.names(), std::vector<std::string>{"request"});
    } else {
      EXPECT_EQ(log.size(), log_before);
      EXPECT_TRUE(sink_.events().empty());
    }
  }
}

// The elapsed time of a recorded reply runs from the guard's first step, on the monotonic clock.
TEST_F(GuardTest, RecordsTheElapsedMillisecondsOfARouteReply) {
  auto with = options();
  // Each reading returns the clock's time and then moves it 1.5 ms. Two readings give 1.5 ms,
  // recorded as 1. A third reading would make it 3. So this passes only if the reply reads the
  // clock exactly twice.
  with.now = [clock = clock_] {
    const MonoTime now = clock->now();
    clock->advance(std::chrono::microseconds(1500));
    return now;
  };
  const uint16_t port = start(std::move(with));
  const HttpReply reply = send_one(port, request_text("GET", "/nowhere", "127.0.0.1:" + std::to_string(port), kDev));
  EXPECT_EQ(reply.status, 404u);
  EXPECT_EQ(core_->activity_log.get().front().ms, 1u);  // 1.5 ms, the fraction dropped
}

struct PathCase {
  const char* target;
  const char* path;
};

// The query is dropped and percent-escapes are kept as sent. Empty, query-only and "*" targets all
// give "/". An absolute-form target gives its path, and a "/" that appears only after "?" belongs
// to the query.
TEST(PathOf, TakesThePathWithoutQueryOrDecoding) {
  const PathCase cases[] = {
      {"/v1/status", "/v1/status"},      {"/v1/status?a=1", "/v1/status"}, {"/v1/%73tatus", "/v1/%73tatus"},
      {"", "/"},                         {"?x", "/"},                      {"*", "/"},
      {"http://h:1/v1/pair?x", "/v1/pair"}, {"http://h:1", "/"},            {"http://h:1?x=/a", "/"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(bridge::path_of(c.target), c.path) << c.target;
}

}  // namespace
}  // namespace tessarin::testing
