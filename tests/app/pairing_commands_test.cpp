// The pairing and website commands through the page's entry, with the real bridge answering a website
// over loopback HTTP.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/commands.h"
#include "base/json_reader.h"
#include "bridge/server.h"
#include "commands_fixture.h"
#include "support/http_client.h"

namespace tessarin::app {
namespace {

using nlohmann::json;
using testing::CommandsFixture;
using testing::http_post;

// Origin header sent on every bridge request made by pair() and plan().
constexpr const char* kOrigin = "http://localhost:5173";
// Exact body of the 403 the bridge answers when a code arrives while pairing is closed; the test
// compares the whole body.
const std::string kClosed = R"({"error":"pairing is not open: press \"Pair a website\" in the Tessarin app"})";
const std::string kNotPaired = R"({"error":"not paired: pair this site with the Tessarin app first"})";

// SetUp gives the bridge a port range of 0 to 0 and then reads back the port the bridge actually
// recorded in the Core; value() makes SetUp fail when no port was recorded.
class PairingCommandsTest : public CommandsFixture {
 protected:
  void SetUp() override {
    make_core();
    bridge::BridgeOptions options;
    options.first_port = 0;
    options.last_port = 0;
    bridge::start_bridge(runtime_.executor(), state_->core(), options);
    port_ = core::bridge_port(core()).value();
  }

  // Posts a pairing code with no token, as a site that is not yet paired would.
  testing::HttpAnswer pair(const std::string& code) {
    return http_post(port_, "/v1/pair", json{{"code", code}}.dump(), std::nullopt, kOrigin);
  }
  // The status tells the token's fate: 400 means the token was accepted and only the empty body
  // refused, and 401 means the token itself was refused.
  testing::HttpAnswer plan(const std::string& token) {
    return http_post(port_, "/v1/plan", "{}", token, kOrigin);  // paired, the empty body is refused as 400
  }
  // Null while pairing is closed, otherwise an object with the code and its timers.
  json pairing() { return call_ok("get_state")["pairing"]; }

  uint16_t port_ = 0;
};

// Each command answers null and raises exactly one "changed" event, even for a second close, an
// unknown id or extra argument keys.
TEST_F(PairingCommandsTest, AnswersAndEvents) {
  struct Case {
    const char* name;
    std::string args;
  };
  const Case cases[] = {{"open_pairing", ""},       {"open_pairing", R"({"extra": 1})"}, {"close_pairing", ""},
                        {"close_pairing", ""},      {"revoke_site", R"({"id": "0123456789abcdef"})"},
                        {"revoke_site", R"({"id": "x", "extra": true})"}};
  for (const Case& c : cases) {
    const size_t before = event_count("changed");
    EXPECT_EQ(call(c.name, c.args), CommandAnswer(nullptr)) << c.name;
    EXPECT_EQ(event_count("changed"), before + 1) << c.name;
  }
  // With no arguments at all, revoke_site fails and names the missing id.
  EXPECT_EQ(call("revoke_site"), CommandAnswer(fail("revoke_site: missing argument id")));
}

TEST_F(PairingCommandsTest, OpenedClosedAndReopenedAsTheBridgeSeesIt) {
  EXPECT_EQ(pairing(), nullptr);
  call_ok("open_pairing");
  const json opened = pairing();
  ASSERT_TRUE(opened.is_object());
  const std::string code = opened["code"];
  EXPECT_EQ(code.size(), 6u);
  // 599 and 119 leave one second of slack after opening, for the two separate countdowns.
  EXPECT_GE(opened["open_seconds_left"], 599);
  EXPECT_GE(opened["seconds_left"], 119);

  // Closed: the code shown is unchanged, yet the bridge refuses it.
  call_ok("close_pairing");
  EXPECT_EQ(pairing(), nullptr);
  // The Core still holds the old code; only the page's view and the bridge's answer change on
  // close.
  EXPECT_EQ(core().pairing.get().code, code);
  const auto refused = pair(code);
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(refused.body, kClosed);

  // Reopened: a new code with the full time; the one shown before no longer pairs.
  call_ok("open_pairing");
  const json reopened = pairing();
  const std::string new_code = reopened["code"];
  EXPECT_GE(reopened["open_seconds_left"], 599);
  if (new_code != code) {  // one draw in a million gives the same code
    EXPECT_EQ(pair(code).status, 401u);
  }
  const auto paired = pair(new_code);
  EXPECT_EQ(paired.status, 200u);
  // Exactly one site is listed once the new code pairs.
  EXPECT_EQ(call_ok("get_state")["paired"].size(), 1u);
}

TEST_F(PairingCommandsTest, ARevokedSiteIsRefusedOnItsNextRequest) {
  call_ok("open_pairing");
  const auto paired = pair(pairing()["code"]);
  ASSERT_EQ(paired.status, 200u);
  const std::string token = read_json(paired.body).value()["token"];
  const std::string id = call_ok("get_state")["paired"][0]["id"];
  // 400, not 401: the fresh token is accepted.
  EXPECT_EQ(plan(token).status, 400u);

  // Another id changes nothing but still writes config.json.
  std::filesystem::remove(dir_ / "data" / "config.json");
  // Dropping the first character gives an id that matches no paired site.
  call_ok("revoke_site", json{{"id", id.substr(1)}}.dump());
  ASSERT_EQ(stored_config().paired.size(), 1u);
  EXPECT_EQ(plan(token).status, 400u);

  call_ok("revoke_site", json{{"id", id}}.dump());
  EXPECT_TRUE(stored_config().paired.empty());
  EXPECT_TRUE(call_ok("get_state")["paired"].empty());
  const auto refused = plan(token);
  // Once the site is revoked, the same token is refused as unpaired.
  EXPECT_EQ(refused.status, 401u);
  EXPECT_EQ(refused.body, kNotPaired);
}

}  // namespace
}  // namespace tessarin::app
