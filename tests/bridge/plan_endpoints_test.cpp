// The plan endpoints end to end: real HTTP to the bridge, the fake llama.cpp server as a child process.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "bridge/plan_bridge_fixture.h"
#include "core/config_file.h"
#include "core/request_recorder.h"

namespace tessarin::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Bodies are compared whole, so these strings must match the bridge's replies byte for byte.
const std::string kNotPaired = R"({"error":"not paired: pair this site with the Tessarin app first"})";
const std::string kBenchBusy = R"({"error":"the Tessarin app is running a benchmark; try again when it finishes"})";
const std::string kNoRun = R"({"error":"no benchmark is running with this key"})";

TEST_F(PlanBridgeTest, APairedSiteGetsAPlanAndOthersAre401) {
  start_model();
  // Opens the window and then overwrites its close time and code, so the test knows a code that is
  // still valid.
  core_->pairing.with([&](core::PairingWindow& window) {
    core::refresh_pairing_code(window, clock_->now());
    window.window_closes = clock_->now() + core::kPairingWindowLength;
    window.code = "123456";
  });
  const HttpReply paired = send_one(port_, request_text("POST", "/v1/pair", "127.0.0.1:" + std::to_string(port_),
                                                        "http://localhost:5173", R"({"code":"123456"})"));
  ASSERT_EQ(paired.status, 200u) << paired.body;
  const std::string token = json::parse(paired.body)["token"];

  const HttpReply answer = send_one(port_, plan_text(plan_body("req-A"), token, "http://localhost:5173"));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const json plan = json::parse(answer.body);
  EXPECT_EQ(plan["message"], "ok");
  EXPECT_EQ(plan["model"]["id"], "vexil-1.1");
  // The CORS header echoes the requesting origin rather than a wildcard.
  EXPECT_EQ(answer.header("access-control-allow-origin"), "http://localhost:5173");
  // The log's front entry is the newest one, which is why the refusals below check front() after
  // each request.
  const auto entry = core_->activity_log.get().front();
  EXPECT_EQ(entry.path, "/v1/plan");
  EXPECT_EQ(entry.status, 200);
  // The site's first use is saved at once.
  const json saved = json::parse(read_file(dir_ / "data" / "config.json"));
  // A number here, not null, shows the first use was written to disk at once rather than held
  // back.
  EXPECT_TRUE(saved["paired"].back()["last_used"].is_number_unsigned()) << saved.dump();

  struct Case {
    const char* name;
    std::string token;
    const char* origin;
  };
  // The second case sends the right token from kSite, an origin it was not paired with, so a token
  // counts only together with its pairing origin.
  const Case refused[] = {
      {"a token nobody was given", std::string(64, 'c'), kSite},
      {"the token sent from another allowed origin", token, kSite},
      {"a token one character short", token.substr(1), "http://localhost:5173"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = send_one(port_, plan_text(plan_body("req-B"), c.token, c.origin));
    EXPECT_EQ(reply.status, 401u);
    EXPECT_EQ(reply.body, kNotPaired);
    EXPECT_EQ(core_->activity_log.get().front().status, 401);
  }
  // Same origin and token but a lower-case scheme, which bearer_token refuses.
  const HttpReply lower_case = send_one(
      port_, request_text("POST", "/v1/plan", "127.0.0.1:" + std::to_string(port_), "http://localhost:5173",
                          plan_body("req-C"), {"Authorization: bearer " + token}));
  EXPECT_EQ(lower_case.status, 401u);
  // counted_requests reads the fake's /tokenize records, so only req-A reached the model server
  // and no refused request did.
  EXPECT_EQ(counted_requests(), std::vector<std::string>{"req-A"});
}

TEST_F(PlanBridgeTest, NamingTheOtherModelRestartsTheServerWithItsAdapter) {
  start_model();
  // Cleared so the event names checked below come only from this plan.
  sink_.clear();
  const HttpReply answer = plan(plan_body("req-A", R"(,"model":"vexil-1.0")"));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(json::parse(answer.body)["model"]["id"], "vexil-1.0");

  // The first launch is start_model's; the second is the restart, whose argv must name vexil-1.0's
  // adapter file.
  const auto launches = records("launches.jsonl");
  ASSERT_EQ(launches.size(), 2u);
  const std::string argv = launches[1]["argv"].dump();
  EXPECT_NE(argv.find(std::string(models::adapter_by_id("vexil-1.0")->file)), std::string::npos) << argv;
  EXPECT_EQ(core::config_snapshot(*core_).settings.model, "vexil-1.0");
  const auto names = sink_.names();
  const auto switched = std::ranges::find(names, "model-switched");
  ASSERT_NE(switched, names.end());
  // The first event after the clear is "changed", and a "model-switched" event follows somewhere.
  EXPECT_EQ(names.front(), "changed");

  // The model already selected: no switch, no new launch.
  ASSERT_EQ(plan(plan_body("req-B", R"(,"model":"vexil-1.0")")).status, 200u);
  EXPECT_EQ(records("launches.jsonl").size(), 2u);
}

TEST_F(PlanBridgeTest, AModelWithoutItsFileIs409AndNothingSwitches) {
  start_model();
  std::filesystem::remove(dir_ / "app" / "adapters" / models::adapter_by_id("vexil-1.0")->file);
  const HttpReply answer = plan(plan_body("req-A", R"(,"model":"vexil-1.0")"));
  EXPECT_EQ(answer.status, 409u);
  const json body = json::parse(answer.body);
  EXPECT_EQ(body["code"], "model_missing");
  EXPECT_EQ(body["error"], "This Tessarin app does not have Vexil 1.0.");
  EXPECT_TRUE(body["raw"].is_null());
  EXPECT_EQ(core::config_snapshot(*core_).settings.model, "vexil-1.1");
  // One launch, start_model's own: the missing file is caught before any restart or save.
  EXPECT_EQ(records("launches.jsonl").size(), 1u);
  EXPECT_EQ(core_->activity_log.get().front().status, 409);
}

TEST_F(PlanBridgeTest, AnAdapterFileInTheSettingsKeepsTheWebsiteFromChoosing) {
  start_model();
  write_file(dir_ / "mine.gguf", "my own adapter");
  // A user-set adapter path makes any model named by a site a 409, and the selected model stays as
  // it was.
  core::update_config(*core_,
                      [&](core::Config& config) { config.settings.adapter_path = (dir_ / "mine.gguf").string(); });
  const HttpReply answer = plan(plan_body("req-A", R"(,"model":"vexil-1.0")"));
  EXPECT_EQ(answer.status, 409u);
  EXPECT_EQ(json::parse(answer.body)["code"], "custom_adapter");
  EXPECT_EQ(core::config_snapshot(*core_).settings.model, "vexil-1.1");
}

TEST_F(PlanBridgeTest, ARunningBenchmarkTurnsWebsitesAwayAndAcceptsOnlyItsKey) {
  start_model();
  const std::string key(64, 'e');
  // Only the key's digest is stored; while it is set, website plans are turned away.
  core::set_run_key_digest(*core_, sha256_hex(key));
  // Even a body that is not JSON gets the busy reply, not a parse error.
  for (const std::string& body : {plan_body("req-A"), std::string("not json")}) {
    const HttpReply website = plan(body);
    EXPECT_EQ(website.status, 503u);
    EXPECT_EQ(website.body, kBenchBusy);
  }
  const HttpReply named = plan(plan_body("req-A", R"(,"model":"vexil-1.0")"));
  EXPECT_EQ(named.status, 503u);

  // The bench endpoint with a wrong key and no Origin header gives 401, and the log records the
  // origin as "(no origin)".
  const HttpReply wrong =
      send_one(port_, plan_text(plan_body("req-B"), std::string(64, 'f'), nullptr, "/v1/bench/plan"));
  EXPECT_EQ(wrong.status, 401u);
  EXPECT_EQ(wrong.body, kNoRun);
  EXPECT_EQ(core_->activity_log.get().front().origin, "(no origin)");

  const HttpReply bench =
      send_one(port_, plan_text(plan_body("req-C", R"(,"model":"vexil-1.0")"), key, nullptr, "/v1/bench/plan"));
  ASSERT_EQ(bench.status, 200u) << bench.body;
  EXPECT_EQ(json::parse(bench.body)["model"]["id"], "vexil-1.1");  // the model in the body is ignored

  // Once the run key is cleared, the same key is refused.
  core::clear_run_key(*core_, key);
  EXPECT_EQ(send_one(port_, plan_text(plan_body("req-D"), key, nullptr, "/v1/bench/plan")).status, 401u);
  // Only the benchmark's own plan reached the tokenizer; every refused request stopped before the
  // model server.
  EXPECT_EQ(counted_requests(), std::vector<std::string>{"req-C"});
}

TEST_F(PlanBridgeTest, APlanWhileTheServerIsStoppedIsRefused) {
  // No start_model here, so the server is stopped and the plan is refused with 503.
  const HttpReply answer = plan(plan_body("req-A"));
  EXPECT_EQ(answer.status, 503u);
  EXPECT_EQ(json::parse(answer.body)["error"], "The model is not running yet.");
  EXPECT_EQ(core_->activity_log.get().front().status, 503);
}

// Sends a plan request on its own connection and leaves it waiting for the answer.
std::unique_ptr<TestConnection> send_waiting(uint16_t port, const std::string& text) {
  // The returned pointer keeps the connection open, so the reply can be read later or the client
  // can leave by closing it.
  auto connection = std::make_unique<TestConnection>(port);
  connection->send(text);
  return connection;
}

TEST_F(PlanBridgeTest, PlansAreMadeOneAtATimeInArrivalOrder) {
  // The first completion outlasts the queueing of the other three, however slow the machine.
  install_fake({{"responses", {{"/completion", json::array({{{"delay_ms", 1500}}, json::object()})}}}});
  start_model();
  std::vector<std::unique_ptr<TestConnection>> clients;
  clients.push_back(send_waiting(port_, plan_text(plan_body("req-A"), token_)));
  ASSERT_TRUE(eventually([&] { return counted_requests().size() == 1; }));  // A holds the lock
  // Each request is sent only after the one before is queued (waiting counts 1, 2, then 3), which
  // fixes the arrival order the lock must keep.
  for (const char* name : {"req-B", "req-C", "req-D"}) {
    clients.push_back(send_waiting(port_, plan_text(plan_body(name), token_)));
    const size_t queued = clients.size() - 1;
    ASSERT_TRUE(eventually([&] { return core_->model_lock.waiting_for_testing() == queued; }));
  }
  std::vector<uint64_t> ms;
  // Replies are read in send order; each blocks until its plan is done.
  for (auto& client : clients) {
    const HttpReply reply = client->read_reply();
    ASSERT_EQ(reply.status, 200u) << reply.body;
    ms.push_back(json::parse(reply.body)["ms"].get<uint64_t>());
  }
  EXPECT_EQ(counted_requests(), (std::vector<std::string>{"req-A", "req-B", "req-C", "req-D"}));
  // The second waited for most of the first's 1.5 s completion, and its time counts that wait.
  EXPECT_GE(ms[1], 500u);
}

TEST_F(PlanBridgeTest, AClientThatLeavesGivesUpItsPlaceOrItsGeneration) {
  // The first completion would take a minute: only its client leaving lets the others through in time.
  install_fake({{"responses", {{"/completion", json::array({{{"delay_ms", 60'000}}, json::object()})}}}});
  start_model();
  auto holder = send_waiting(port_, plan_text(plan_body("req-A"), token_));
  // One /completion record means A is generating and holds the model lock.
  ASSERT_TRUE(eventually([&] {
    return std::ranges::count(records("requests.jsonl"), json("/completion"),
                              [](const json& r) { return r["target"]; }) == 1;
  }));
  auto waiter = send_waiting(port_, plan_text(plan_body("req-B"), token_));
  ASSERT_TRUE(eventually([&] { return core_->model_lock.waiting_for_testing() == 1; }));
  auto next = send_waiting(port_, plan_text(plan_body("req-C"), token_));
  ASSERT_TRUE(eventually([&] { return core_->model_lock.waiting_for_testing() == 2; }));
  // B leaves while waiting in the queue behind A.
  waiter->close();
  // The waiter is gone from the queue before the lock passes on.
  ASSERT_TRUE(eventually([&] { return core_->model_lock.waiting_for_testing() == 1; }));
  // A leaves mid-generation; its 60 s completion must be given up so the lock passes to C.
  holder->close();

  // C is answered within kPatience, far short of the minute A's completion would take.
  ASSERT_TRUE(next->readable_within(kPatience));
  EXPECT_EQ(next->read_reply().status, 200u);
  // B never reached the tokenizer, so it left before the lock reached it.
  EXPECT_EQ(counted_requests(), (std::vector<std::string>{"req-A", "req-C"}));
  // Only the answered request is recorded; the two that left are not.
  EXPECT_EQ(std::ranges::count(core_->activity_log.get(), std::string("/v1/plan"), &core::ActivityEntry::path), 1);
}

// Where a website's model switch can be held while its client leaves: its save, and its restart (waiting
// for the server's control, as it does behind a start or stop the user made).
enum class HeldAt { kSave, kRestart };

class SwitchWhoseClientLeavesTest : public PlanBridgeTest, public ::testing::WithParamInterface<HeldAt> {};

TEST_P(SwitchWhoseClientLeavesTest, RunsToItsEndAndTheNextPlanComesFromTheNewModel) {
  start_model();
  sink_.clear();
  // The shared_future is copied into the write hook, so the held save waits until the test sets
  // the promise.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> save_held{false};
  // Empty unless the restart case takes the server's control lock, which makes the switch's
  // restart wait behind it.
  AsyncMutex::Guard control;
  if (GetParam() == HeldAt::kSave) {
    core_->config_writer->replace_write_for_testing(
        [path = core_->config_path, released, &save_held](const std::string& text) {
          if (text.find("vexil-1.0") != std::string::npos) {  // the switch's save, not a site's last use
            save_held = true;
            released.wait();
          }
          return core::save_config_text(path, text);
        });
  } else {
    control = run(core_->model_server->control.lock());
  }

  // Asks for vexil-1.0, which starts a switch that will be held either at its save or at its
  // restart.
  auto leaving = send_waiting(port_, plan_text(plan_body("req-A", R"(,"model":"vexil-1.0")"), token_));
  ASSERT_TRUE(eventually([&] {
    return GetParam() == HeldAt::kSave ? save_held.load() : core_->model_server->control.waiting_for_testing() == 1;
  }));
  // The client leaves while the switch is held.
  leaving->close();
  // The bridge has heard the client leave once it has answered a request that came after.
  const std::string status = request_text("GET", "/v1/status", "127.0.0.1:" + std::to_string(port_), std::nullopt, "", {});
  ASSERT_EQ(send_one(port_, status).status, 200u);
  // Frees whichever hold this case set, letting the switch go on with no client left to answer.
  release.set_value();
  control.unlock();

  // The switch finishes without its client: a second launch follows, and the server becomes ready.
  ASSERT_TRUE(eventually([&] {
    return records("launches.jsonl").size() == 2 &&
           std::holds_alternative<runtime::ServerReady>(core::read_runtime_status(*core_));
  }));
  const std::string argv = records("launches.jsonl")[1]["argv"].dump();
  EXPECT_NE(argv.find(std::string(models::adapter_by_id("vexil-1.0")->file)), std::string::npos) << argv;
  ASSERT_TRUE(eventually([&] { return std::ranges::count(sink_.names(), "model-switched") == 1; }));
  const auto names = sink_.names();
  // "changed" comes before "model-switched", the same order as when the client stays.
  EXPECT_LT(std::ranges::find(names, "changed"), std::ranges::find(names, "model-switched"));

  // The next plan naming vexil-1.0 is served by the model already running, with no third launch.
  // Only req-B was counted, so req-A's plan was never made.
  const HttpReply next = plan(plan_body("req-B", R"(,"model":"vexil-1.0")"));
  ASSERT_EQ(next.status, 200u) << next.body;
  EXPECT_EQ(json::parse(next.body)["model"]["id"], "vexil-1.0");
  EXPECT_EQ(records("launches.jsonl").size(), 2u);
  EXPECT_EQ(counted_requests(), std::vector<std::string>{"req-B"});
}

INSTANTIATE_TEST_SUITE_P(Awaits, SwitchWhoseClientLeavesTest, ::testing::Values(HeldAt::kSave, HeldAt::kRestart),
                         [](const ::testing::TestParamInfo<HeldAt>& param) {
                           // Gives each instance a readable name in the test output.
                           return param.param == HeldAt::kSave ? "SaveHeld" : "RestartHeld";
                         });

}  // namespace
}  // namespace tessarin::testing
