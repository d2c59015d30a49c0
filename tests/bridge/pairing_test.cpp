// Pairing over real HTTP, with the monotonic clock moved by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/json_reader.h"
#include "bridge_fixture.h"
#include "core/config_file.h"
#include "http_client.h"

namespace tessarin::testing {
namespace {

using namespace std::chrono_literals;
using core::PairingWindow;

// The bodies are compared byte for byte against the bridge's replies.
const std::string kWrong = R"({"error":"wrong code"})";
const std::string kClosed = R"({"error":"pairing is not open: press \"Pair a website\" in the Tessarin app"})";
const std::string kNoCode = R"({"error":"code is required"})";
const std::string kNotJson = R"({"error":"the body must be JSON"})";
const std::string kBlocked = R"({"error":"too many wrong codes; wait a minute"})";

class PairingTest : public BridgeTest {
 protected:
  // Each test gets a freshly started bridge and its port.
  void SetUp() override { port_ = start(); }

  // Takes a new code from the fake clock and opens the window for kPairingWindowLength from now.
  // Without this the window is closed, as AClosedWindowRefusesAndCountsTheAttempt shows.
  void open_window() {
    core_->pairing.with([&](PairingWindow& window) {
      core::refresh_pairing_code(window, clock_->now());
      window.window_closes = clock_->now() + core::kPairingWindowLength;
    });
  }
  void set_code(const std::string& code) {
    core_->pairing.with([&](PairingWindow& window) { window.code = code; });
  }
  PairingWindow window() const { return core_->pairing.get(); }

  HttpReply pair(const std::string& body) {
    return send_one(port_, request_text("POST", "/v1/pair", "127.0.0.1:" + std::to_string(port_), kDev, body));
  }
  // The code is inserted unescaped, so it must not contain quotes or backslashes.
  static std::string code_body(const std::string& code) { return R"({"code":")" + code + R"("})"; }

  uint16_t port_ = 0;
};

bool is_lower_hex(const std::string& text, size_t length) {
  return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(PairingTest, TheRightCodeGivesATokenOnceAndOnlyItsDigestIsKept) {
  open_window();
  const std::string code = window().code;
  sink_.clear();
  const uint64_t before = now_secs();

  // The code is padded with spaces and an escaped newline, and it still pairs: the test expects
  // surrounding whitespace to be trimmed.
  const HttpReply reply = pair(R"({"code":"  )" + code + R"(\n"})");

  ASSERT_EQ(reply.status, 200u);
  const auto body = read_json(reply.body);
  ASSERT_TRUE(body && body->is_object() && body->size() == 1);
  const std::string token = body->at("token").get<std::string>();
  EXPECT_TRUE(is_lower_hex(token, 64));
  EXPECT_EQ(reply.header("content-type"), "application/json");
  EXPECT_EQ(reply.header("cache-control"), "no-store");
  // The "changed" event comes before the "request" event.
  EXPECT_EQ(sink_.names(), (std::vector<std::string>{"changed", "request"}));

  const auto paired = core::config_snapshot(*core_).paired;
  ASSERT_EQ(paired.size(), 1u);
  EXPECT_TRUE(is_lower_hex(paired[0].id, 16));
  EXPECT_EQ(paired[0].origin, kDev);
  // Only the token's SHA-256 is kept in the config.
  EXPECT_EQ(paired[0].token_sha256, sha256_hex(token));
  EXPECT_GE(paired[0].created_at, before);
  EXPECT_EQ(paired[0].last_used, std::nullopt);

  const auto saved = core::read_config(read_file(core_->config_path));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->paired, paired);
  // Every file under the data folder is scanned, so the raw token must not appear in any of them.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(core_->paths.data_dir)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(read_file(entry.path()).find(token), std::string::npos) << entry.path();
    }
  }

  // The same code a second time is answered as wrong, and it adds one failure.
  EXPECT_EQ(pair(code_body(code)).body, kWrong);  // a code pairs once
  const auto counts = core_->request_counts.get();
  EXPECT_EQ(counts.pair_ok, 1u);
  EXPECT_EQ(counts.pair_failed, 1u);
}

struct CodeCase {
  std::string body;
  unsigned status;
  std::string reply;  // empty: a token
};

TEST_F(PairingTest, ReadsTheCodeFromStringsAndWholeNumbersOnly) {
  // 129 levels of nesting are refused as not JSON.
  std::string deep(129, '[');
  deep += std::string(129, ']');
  // A number pairs only as a whole non-negative integer that, padded to six digits, equals the
  // code: 42 gives "000042". A string must equal the code exactly. Fractions, exponents, negatives
  // and out-of-range numbers count as wrong codes. Other value types, and bodies that are not
  // objects, have no code. A BOM, invalid UTF-8 and trailing text make the body not JSON.
  const std::vector<CodeCase> cases = {
      {R"({"code":42})", 200, ""},
      {R"({"code":"000042"})", 200, ""},
      {R"({"code":"111111","code":"000042"})", 200, ""},  // the last of a repeated key counts
      {R"({"code":42.0})", 401, kWrong},
      {R"({"code":4.2e1})", 401, kWrong},
      {R"({"code":-42})", 401, kWrong},
      {R"({"code":"42"})", 401, kWrong},
      {R"({"code":1000042})", 401, kWrong},
      {R"({"code":18446744073709551616})", 401, kWrong},
      {R"({"code":"000042x"})", 401, kWrong},
      {R"({"code":null})", 400, kNoCode},
      {R"({"code":true})", 400, kNoCode},
      {R"({"code":["000042"]})", 400, kNoCode},
      {R"({"code":{}})", 400, kNoCode},
      {R"({})", 400, kNoCode},
      {R"([])", 400, kNoCode},
      {R"("000042")", 400, kNoCode},
      {"", 400, kNotJson},
      {"{", 400, kNotJson},
      {R"({"code":"000042"} x)", 400, kNotJson},
      {"\xEF\xBB\xBF" R"({"code":"000042"})", 400, kNotJson},
      {"{\"code\":\"\xFF\"}", 400, kNotJson},
      {deep, 400, kNotJson},
  };
  open_window();
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    // The code and failure state are reset before each row, so earlier wrong codes neither block
    // nor burn the code.
    core_->pairing.with([](PairingWindow& window) {
      window.code = "000042";
      window.failures.clear();
      window.wrong_tries = 0;
    });
    const HttpReply reply = pair(c.body);
    EXPECT_EQ(reply.status, c.status);
    if (c.reply.empty()) {
      EXPECT_TRUE(reply.body.starts_with(R"({"token":")"));
    } else {
      EXPECT_EQ(reply.body, c.reply);
    }
    // Only a 401 adds a failure. A malformed body leaves the failure list untouched.
    EXPECT_EQ(window().failures.size(), c.status == 401 ? 1u : 0u);
  }
}

TEST_F(PairingTest, TheFifthWrongCodeBurnsTheCodeAndFiveFailuresBlockForAMinute) {
  open_window();
  set_code("111111");
  // The first four wrong codes leave the code in place and count up wrong_tries. The fifth
  // replaces the code and resets the count.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(pair(code_body("222222")).body, kWrong);
    EXPECT_EQ(window().code, "111111");
    EXPECT_EQ(window().wrong_tries, static_cast<uint32_t>(i));
  }
  EXPECT_EQ(pair(code_body("222222")).body, kWrong);
  EXPECT_NE(window().code, "111111");
  EXPECT_EQ(window().wrong_tries, 0u);

  const HttpReply blocked = pair(code_body(window().code));  // even the right code
  EXPECT_EQ(blocked.status, 429u);
  EXPECT_EQ(blocked.body, kBlocked);
  EXPECT_EQ(blocked.header("retry-after"), "60");
  EXPECT_EQ(window().failures.size(), 5u);  // a blocked attempt is not counted

  // After exactly 60 s the oldest failure is a minute old, and the block lifts.
  clock_->advance(60s);
  EXPECT_EQ(pair(code_body(window().code)).status, 200u);
}

struct WaitCase {
  std::chrono::nanoseconds oldest_age;
  const char* retry_after;
};

TEST_F(PairingTest, RetryAfterIsTheTimeLeftUntilTheOldestFailureIsAMinuteOld) {
  // Retry-After is the whole seconds left until the oldest failure is 60 s old, with the fraction
  // dropped, at least 1 and at most 60. For example, an age of 15.2 s leaves 44.8 s, so it sends
  // 44. An age of 59.5 s leaves 0.5 s, raised to 1. A failure 1 s in the future would leave 61 s,
  // capped at 60.
  const WaitCase cases[] = {
      {0s, "60"}, {15s, "45"}, {15200ms, "44"}, {59s, "1"}, {59500ms, "1"}, {-1s, "60"},
  };
  for (const WaitCase& c : cases) {
    core_->pairing.with([&](PairingWindow& window) {
      // Five failures at the current time block the next attempt, and the oldest is moved back by
      // the row's age.
      window.failures.assign(5, clock_->now());
      window.failures.front() = clock_->now() - c.oldest_age;
    });
    const HttpReply reply = pair(code_body("000000"));
    EXPECT_EQ(reply.status, 429u);
    EXPECT_EQ(reply.header("retry-after"), c.retry_after) << c.oldest_age.count();
  }
}

TEST_F(PairingTest, AClosedWindowRefusesAndCountsTheAttempt) {
  const std::string code = window().code;
  // With the window closed, the right code gets 403 each time. Each of these counts as a failure,
  // so the sixth attempt is blocked with 429.
  for (int i = 0; i < 5; ++i) {
    const HttpReply reply = pair(code_body(code));
    EXPECT_EQ(reply.status, 403u);
    EXPECT_EQ(reply.body, kClosed);
  }
  EXPECT_EQ(pair(code_body(code)).status, 429u);

  // The failures are cleared first, so the block does not hide the closed-window answer.
  core_->pairing.with([](PairingWindow& window) { window.failures.clear(); });
  open_window();
  // Moving exactly the window's length closes it, so the closing time itself is already outside
  // the window.
  clock_->advance(core::kPairingWindowLength);
  EXPECT_EQ(pair(code_body(window().code)).body, kClosed);  // the window ran out
  // Five 403s plus this one make six, so the 429 is not among them.
  EXPECT_EQ(core_->request_counts.get().denied, 6u);  // each 403 also counts as denied
}

TEST_F(PairingTest, AnExpiredCodeIsRenewedAndTheAttemptIsWrong) {
  open_window();
  const std::string code = window().code;
  // Moving exactly the code's lifetime makes it expired. The attempt counts as wrong, and the new
  // code's lifetime runs from now.
  clock_->advance(core::kPairingCodeLifetime);
  EXPECT_EQ(pair(code_body(code)).body, kWrong);
  EXPECT_NE(window().code, code);
  EXPECT_EQ(window().code_expires, clock_->now() + core::kPairingCodeLifetime);
  EXPECT_EQ(window().wrong_tries, 1u);
}

TEST_F(PairingTest, KeepsTheNewestFiftySites) {
  // With 50 sites stored, adding one drops the oldest ("site0") and appends the new one at the
  // back. Memory and the saved file hold the same list.
  core::update_config(*core_, [](core::Config& config) {
    for (int i = 0; i < 50; ++i) config.paired.push_back({"site" + std::to_string(i), "o", "d", 1, std::nullopt});
  });
  open_window();
  EXPECT_EQ(pair(code_body(window().code)).status, 200u);
  const auto paired = core::config_snapshot(*core_).paired;
  ASSERT_EQ(paired.size(), 50u);
  EXPECT_EQ(paired.front().id, "site1");
  EXPECT_EQ(paired.back().origin, kDev);
  EXPECT_EQ(core::read_config(read_file(core_->config_path))->paired, paired);
}

TEST_F(PairingTest, AFailedSaveStillPairs) {
  // A directory at the path of the save's temporary file makes the save fail.
  std::filesystem::create_directories(core_->config_path.string() + ".tmp");
  open_window();
  sink_.clear();
  ::testing::internal::CaptureStderr();
  const HttpReply reply = pair(code_body(window().code));
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply.status, 200u);
  EXPECT_TRUE(written.starts_with("could not save config: ")) << written;
  // The failure is reported on exactly one line of standard error, and the pairing still succeeds.
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1);
  EXPECT_EQ(core::config_snapshot(*core_).paired.size(), 1u);
  EXPECT_EQ(sink_.names(), (std::vector<std::string>{"changed", "request"}));
}

// The save of a pairing waits for the disk off the bridge's thread: while the file layer holds it, other
// requests are served, and the pairing's reply and `changed` come only once the site is on disk.
TEST_F(PairingTest, ASaveHeldOnDiskHoldsOnlyThePairingsOwnReply) {
  // The write stalls inside the file layer until release is set. entered tells the test that the
  // write has begun.
  std::promise<void> entered;
  std::promise<void> release;
  core_->config_writer->replace_write_for_testing(
      [&entered, released = release.get_future().share(), path = core_->config_path](const std::string& text) {
        entered.set_value();
        released.wait();
        return core::save_config_text(path, text);
      });
  open_window();
  sink_.clear();
  TestConnection pairing(port_);
  pairing.send(request_text("POST", "/v1/pair", "127.0.0.1:" + std::to_string(port_), kDev,
                            code_body(window().code)));
  // Waits until the save is in progress, so the status request overlaps it.
  entered.get_future().wait();

  TestConnection status(port_);
  status.send(request_text("GET", "/v1/status", "127.0.0.1:" + std::to_string(port_), std::nullopt));
  ASSERT_TRUE(status.readable_within(std::chrono::seconds(30)));
  EXPECT_EQ(status.read_reply().status, 200u);
  // A zero wait only checks that nothing of the pairing reply has arrived yet.
  EXPECT_FALSE(pairing.readable_within(std::chrono::milliseconds(0)));
  const auto changed = [&] { return std::ranges::count(sink_.names(), std::string("changed")); };
  EXPECT_EQ(changed(), 0);
  // The file still lists no site, because the held write has not run.
  EXPECT_TRUE(core::read_config(read_file(core_->config_path))->paired.empty());

  release.set_value();
  const HttpReply paired = pairing.read_reply();
  EXPECT_EQ(paired.status, 200u);
  EXPECT_EQ(core::read_config(read_file(core_->config_path))->paired.size(), 1u);
  EXPECT_EQ(changed(), 1);
}

// Four attempts with the same right code run at once. Exactly one gets a token, and only one site
// is stored.
TEST_F(PairingTest, ConcurrentAttemptsWithTheRightCodeGiveOneToken) {
  open_window();
  const std::string body = code_body(window().code);
  std::vector<std::future<unsigned>> attempts;
  for (int i = 0; i < 4; ++i) {
    attempts.push_back(std::async(std::launch::async, [&] { return pair(body).status; }));
  }
  int tokens = 0;
  for (auto& attempt : attempts) tokens += attempt.get() == 200 ? 1 : 0;
  EXPECT_EQ(tokens, 1);
  EXPECT_EQ(core::config_snapshot(*core_).paired.size(), 1u);
}

}  // namespace
}  // namespace tessarin::testing
