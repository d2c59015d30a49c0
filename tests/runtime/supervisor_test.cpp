// Supervision against the fake llama.cpp server, started as a real child process from llama/<variant>/,
// with every timing shrunk to milliseconds.
#include "runtime/supervisor.h"

#include <fstream>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/async/runtime.h"
#include "base/hash.h"
#include "runtime/fake_llama.h"
#include "runtime/status_printer.h"
#include "support/http_client.h"
#include "support/process_probe.h"
#include "support/temp_dir.h"

namespace tessarin::runtime {
namespace {

namespace asio = boost::asio;
using json = nlohmann::json;
using namespace std::chrono_literals;
using tessarin::testing::eventually;
using tessarin::testing::read_file;
using tessarin::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs supervise_server on a shared Runtime against fake builds, and records every status passed
// to the recorder and every variant passed to the launch-failure hook.
class SupervisorTest : public ::testing::Test {
 protected:
  // finished_ is valid only after start(). The wait is bounded by kPatience, so a supervisor that
  // hangs cannot hold up teardown past that.
  ~SupervisorTest() override {
    // Nothing may outlive the test: stop what still runs and let it end.
    if (stop_) stop_->request();
    if (finished_.valid()) finished_.wait_for(testing::kPatience);
  }

  ServerCandidate install(const std::string& variant, const json& script = json::object(),
                          std::string ngl = "all") {
    return fake_.install(variant, script, std::move(ngl));
  }
  ServerCandidate missing(const std::string& variant, std::string ngl = "all") {
    return fake_.missing(variant, std::move(ngl));
  }
  LaunchPlan plan(std::vector<ServerCandidate> candidates) const { return fake_.plan(std::move(candidates)); }
  std::vector<json> records(const std::string& variant, const std::string& file) const {
    return fake_.records(variant, file);
  }
  std::vector<json> launches(const std::string& variant) const { return fake_.launches(variant); }

  // Each call replaces stop_ and finished_, so only the latest supervisor is tracked. The epoch
  // from register_supervisor is what publish_if_current and set_endpoint_if_current compare
  // against, as the last test shows.
  void start(LaunchPlan plan, SupervisorTimings timings = fast_timings()) {
    stop_ = std::make_shared<StopSignal>();
    const uint64_t epoch = register_supervisor(*server_, stop_);
    // The hook is set on the current server_, so a test that swaps in a new ModelServer must call
    // start again to get the hook back.
    server_->launch_failure_hook.with([this](LaunchFailureHook& hook) {
      hook = [this](std::string_view variant) {
        hook_calls_.with([&](auto& calls) { calls.emplace_back(variant); });
      };
    });
    SupervisorOptions options{timings, [this](const RuntimeStatus& status) {
                                published_.with([&](auto& list) { list.push_back(status); });
                              }};
    // The future becomes ready once supervision ends, whether through a stop or by giving up.
    finished_ =
        asio::co_spawn(asio::make_strand(runtime_.executor()), supervise_server(std::move(plan), server_, stop_, epoch, options),
                       asio::use_future);
  }

  // False if the supervisor is still running after kPatience.
  bool ended() { return finished_.wait_for(testing::kPatience) == std::future_status::ready; }

  // Requests the stop and waits for the supervisor to end.
  bool stop_and_end() {
    stop_->request();
    return ended();
  }

  bool becomes_ready() {
    return eventually([&] { return std::holds_alternative<ServerReady>(current_runtime_status(*server_)); });
  }

  std::vector<RuntimeStatus> published() const { return published_.get(); }
  std::vector<std::string> hook_calls() const { return hook_calls_.get(); }

  // Declared first, so it is destroyed last, after the runtime and the supervisor state.
  FakeLlama fake_;
  Runtime runtime_{2, 1};  // before everything whose tasks run on it
  std::shared_ptr<ModelServer> server_ = std::make_shared<ModelServer>();
  std::shared_ptr<StopSignal> stop_;
  std::future<void> finished_;
  // Locked, because the recorder and the hook run on runtime threads while the test reads them.
  Locked<std::vector<RuntimeStatus>> published_;
  Locked<std::vector<std::string>> hook_calls_;
};

// Besides readiness, this checks the exact argv and working directory the fake saw, that the key
// reaches the server only as a hash in its record and gates requests, and that the log is appended
// to.
TEST_F(SupervisorTest, ReachesReadyAndTheEndpointWorksWithItsKey) {
  const auto cpu = install("cpu", json::object(), "0");
  auto launch_plan = plan({cpu});
  launch_plan.threads = 3;
  launch_plan.adapter_path = launch_plan.model_path.parent_path() / "adapter.gguf";
  write_file(launch_plan.log_path, "earlier run\n");
  start(launch_plan);
  ASSERT_TRUE(becomes_ready());

  const auto ready = std::get<ServerReady>(current_runtime_status(*server_));
  const auto endpoint = current_endpoint(*server_);
  ASSERT_TRUE(endpoint);
  // lora is true because an adapter path was set. The port is whatever the supervisor picked, so
  // the test takes it from the status.
  EXPECT_EQ(ready, (ServerReady{"cpu", ready.port, true}));
  EXPECT_EQ(endpoint->base_url, "http://127.0.0.1:" + std::to_string(ready.port));
  // Each launch gets a key of its own: 48 lowercase hex characters.
  EXPECT_THAT(endpoint->api_key, ::testing::MatchesRegex("[0-9a-f]{48}"));
  EXPECT_EQ(endpoint->generation, 1u);

  // The server got exactly the agreed command line, its folder, and the key only in its environment.
  const auto launch = launches("cpu");
  ASSERT_EQ(launch.size(), 1u);
  // argv[0] is the program path, followed by what server_arguments builds for the port that was
  // chosen.
  std::vector<std::string> argv = {cpu.program.string()};
  for (auto& argument : server_arguments(launch_plan, cpu, ready.port)) argv.push_back(argument);
  EXPECT_EQ(launch[0]["argv"].get<std::vector<std::string>>(), argv);
  EXPECT_EQ(launch[0]["cwd"], cpu.program.parent_path().string());
  // The fake records only the key's SHA-256, so the comparison goes through sha256_hex.
  EXPECT_EQ(launch[0]["api_key_sha256"], sha256_hex(endpoint->api_key));

  EXPECT_EQ(testing::http_post(ready.port, "/tokenize", R"({"content":"hi"})", endpoint->api_key).status, 200u);
  // A wrong key of the same length is refused with 401.
  EXPECT_EQ(testing::http_post(ready.port, "/tokenize", R"({"content":"hi"})", std::string(48, '0')).status,
            401u);
  // Health probes carry no Authorization header, which the fake records as "none".
  for (const auto& request : records("cpu", "requests.jsonl")) {
    if (request["target"] == "/health") {
      EXPECT_EQ(request["authorization"], "none");
    }
  }
  const std::string log = read_file(launch_plan.log_path);
  // The earlier contents stay, so the log is appended to and not truncated.
  EXPECT_THAT(log, ::testing::StartsWith("earlier run\n"));
  EXPECT_THAT(log, HasSubstr("fake-llama-server: loading model\n"));  // its standard error
  EXPECT_THAT(log, HasSubstr("fake-llama-server: model loaded\n"));   // its standard output
  EXPECT_THAT(log, ::testing::Not(HasSubstr(endpoint->api_key)));

  // Stopping clears the status and the endpoint, ends the process, and is no launch failure.
  ASSERT_TRUE(stop_and_end());
  EXPECT_EQ(current_runtime_status(*server_), RuntimeStatus{ServerStopped{}});
  EXPECT_FALSE(current_endpoint(*server_));
  EXPECT_TRUE(testing::process_gone(launch[0]["pid"].get<int>()));
  EXPECT_TRUE(hook_calls().empty());
}

// Reaching ready here shows that a log path which cannot be opened as a file is not fatal.
TEST_F(SupervisorTest, AnUnopenableLogDoesNotStopTheLaunch) {
  auto launch_plan = plan({install("cpu")});
  std::filesystem::create_directories(launch_plan.log_path);  // a folder where the file should be
  start(launch_plan);
  EXPECT_TRUE(becomes_ready());
}

// Ways a launch can fail, each set up on one candidate.
struct LaunchFailureCase {
  const char* name;
  json script;          // the fake's behaviour; null: no program installed at all
  bool short_deadline;  // the attempt ends by the loading deadline
};

// Used by the two tests below; the order matches the messages of
// TheLastCandidatesFailureIsPublishedUnchanged.
const LaunchFailureCase kLaunchFailures[] = {
    {"missing program", nullptr, false},
    {"exit while loading", {{"exit_while_loading", {{"after_ms", 0}, {"code", 3}}}}, false},
    {"never ready", {{"never_ready", true}}, true},
};

// Only the never-ready case depends on the loading deadline; the other two fail on their own.
SupervisorTimings timings_for(const LaunchFailureCase& c) {
  auto timings = fast_timings();
  // Long enough for a loaded machine, or a sanitizer build, to start the fake (it records its launch
  // first) and, after a fallback, the next build.
  if (c.short_deadline) timings.load_deadline = 2s;
  return timings;
}

// For each failure of the vulkan build, the supervisor moves on to cpu with no error status. The
// hook names vulkan once, and the recorder sees two starting states and then ready.
TEST_F(SupervisorTest, AFailedLaunchFallsBackToTheNextBuildWithoutAnError) {
  for (const auto& c : kLaunchFailures) {
    SCOPED_TRACE(c.name);
    // Each case begins with a new ModelServer, empty captures and no builds left from the case
    // before.
    server_ = std::make_shared<ModelServer>();
    published_.with([](auto& list) { list.clear(); });
    hook_calls_.with([](auto& calls) { calls.clear(); });
    fake_.remove_all_builds();

    // A null script installs nothing, and gives only a candidate whose program does not exist.
    const auto vulkan = c.script.is_null() ? missing("vulkan") : install("vulkan", c.script);
    const auto cpu = install("cpu", json::object(), "0");
    start(plan({vulkan, cpu}), timings_for(c));
    ASSERT_TRUE(becomes_ready());
    EXPECT_EQ(std::get<ServerReady>(current_runtime_status(*server_)).variant, "cpu");
    EXPECT_THAT(hook_calls(), ElementsAre("vulkan"));
    const auto port = std::get<ServerReady>(current_runtime_status(*server_)).port;
    // The status turns ready just before the supervisor hands it to the recorder.
    ASSERT_TRUE(eventually([&] { return published().size() == 3; }));
    // lora is false here, unlike the first test, which set an adapter path.
    EXPECT_THAT(published(),
                ElementsAre(RuntimeStatus{ServerStarting{"vulkan"}}, RuntimeStatus{ServerStarting{"cpu"}},
                            RuntimeStatus{ServerReady{"cpu", port, false}}));
    ASSERT_TRUE(stop_and_end());
    // A missing program never ran, so only installed builds have a launch pid to check.
    if (!c.script.is_null()) {
      EXPECT_TRUE(testing::process_gone(launches("vulkan").at(0)["pid"].get<int>()));
    }
  }
}

// With cpu as the only candidate, its failure text becomes the error status word for word.
// messages[i] pairs with kLaunchFailures[i].
TEST_F(SupervisorTest, TheLastCandidatesFailureIsPublishedUnchanged) {
  const std::string log = fake_.log_path().string();
  const std::string program = server_program_path(fake_.llama_dir(), "cpu").string();
  const std::vector<std::string> messages = {
      "could not start " + program + ": No such file or directory (os error 2)",
      "llama-server (cpu) exited while loading the model (exit code: 3); see " + log,
      "llama-server did not become ready in time",
  };
  for (size_t i = 0; i < std::size(kLaunchFailures); ++i) {
    const auto& c = kLaunchFailures[i];
    SCOPED_TRACE(c.name);
    server_ = std::make_shared<ModelServer>();
    hook_calls_.with([](auto& calls) { calls.clear(); });
    fake_.remove_all_builds();

    const auto cpu = c.script.is_null() ? missing("cpu", "0") : install("cpu", c.script, "0");
    start(plan({cpu}), timings_for(c));
    ASSERT_TRUE(ended());
    EXPECT_EQ(current_runtime_status(*server_), RuntimeStatus{ServerError{messages[i]}});
    EXPECT_FALSE(current_endpoint(*server_));
    // The last candidate's failure still reaches the hook.
    EXPECT_THAT(hook_calls(), ElementsAre("cpu"));
    if (!c.script.is_null()) {
      EXPECT_TRUE(testing::process_gone(launches("cpu").at(0)["pid"].get<int>()));
    }
  }
}

// The fake crashes 20 ms after each readiness, which gives six launches in all: the first one and
// five restarts.
TEST_F(SupervisorTest, ACrashingServerIsRestartedFiveTimesThenGivenUp) {
  start(plan({install("cpu", {{"crash_after_ready", {{"after_ms", 20}, {"code", 3}}}})}));
  ASSERT_TRUE(ended());
  EXPECT_EQ(current_runtime_status(*server_),
            RuntimeStatus{ServerError{"llama-server keeps stopping: exit code: 3"}});
  EXPECT_TRUE(hook_calls().empty());  // exits of a ready server are no launch failures

  // Six launches, each readiness with the next generation; each attempt had a key of its own.
  const auto all = launches("cpu");
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(server_->launch_counter.get(), 6u);
  std::set<std::string> keys;
  for (const auto& launch : all) keys.insert(launch["api_key_sha256"].get<std::string>());
  // Six distinct hashes show that no key was reused across restarts.
  EXPECT_EQ(keys.size(), 6u);

  // starting, ready, then starting again for the pause; the sixth exit ends it.
  std::vector<std::string> states;
  for (const auto& status : published()) states.push_back(runtime_status_json(status)["state"]);
  std::vector<std::string> expected;
  // Each cycle publishes starting and then ready. The exit after ready publishes starting for the
  // pause, except after the sixth launch, where it publishes the error.
  for (int i = 0; i < 6; ++i) {
    expected.insert(expected.end(), {"starting", "ready"});
    expected.emplace_back(i < 5 ? "starting" : "error");
  }
  EXPECT_EQ(states, expected);
}

// Vulkan's first launch becomes ready and then crashes. Its restart exits while loading, which
// counts as a launch failure, so supervision falls back to cpu.
TEST_F(SupervisorTest, AServerThatDiesWhileLoadingAfterARestartIsALaunchFailure) {
  const auto vulkan = install("vulkan", {{"launches",
                                          {{{"crash_after_ready", {{"after_ms", 20}, {"code", 1}}}},
                                           {{"exit_while_loading", {{"after_ms", 0}, {"code", 4}}}}}}});
  start(plan({vulkan, install("cpu", json::object(), "0")}));
  ASSERT_TRUE(eventually([&] {
    const auto status = current_runtime_status(*server_);
    return std::holds_alternative<ServerReady>(status) && std::get<ServerReady>(status).variant == "cpu";
  }));
  EXPECT_EQ(launches("vulkan").size(), 2u);
  EXPECT_THAT(hook_calls(), ElementsAre("vulkan"));
  // The ready vulkan launch had generation 1; the vulkan restart never became ready, so cpu's
  // readiness got 2.
  EXPECT_EQ(current_endpoint(*server_)->generation, 2u);
}

TEST_F(SupervisorTest, AStopDuringARestartPauseEndsWithoutRelaunching) {
  auto timings = fast_timings();
  timings.restart_unit = 60s;  // a pause far longer than any test
  start(plan({install("cpu", {{"crash_after_ready", {{"after_ms", 20}, {"code", 3}}}})}), timings);
  ASSERT_TRUE(eventually([&] { return published().size() == 3; }));  // starting, ready, starting
  EXPECT_EQ(published().back(), RuntimeStatus{ServerStarting{"cpu"}});

  ASSERT_TRUE(stop_and_end());
  EXPECT_EQ(current_runtime_status(*server_), RuntimeStatus{ServerStopped{}});
  // Only the first launch happened, because the stop ended the pause before any relaunch.
  EXPECT_EQ(launches("cpu").size(), 1u);
}

TEST_F(SupervisorTest, AStopWhileLoadingKillsTheServer) {
  start(plan({install("cpu", {{"never_ready", true}})}));
  // The recorded request shows the server is up and has been probed, so the stop really lands
  // while it is loading.
  ASSERT_TRUE(eventually([&] { return !records("cpu", "requests.jsonl").empty(); }));  // probed at least once
  ASSERT_TRUE(stop_and_end());
  EXPECT_EQ(current_runtime_status(*server_), RuntimeStatus{ServerStopped{}});
  EXPECT_TRUE(testing::process_gone(launches("cpu").at(0)["pid"].get<int>()));
  EXPECT_TRUE(hook_calls().empty());  // a stop is no failure
}

// Epochs let an old supervisor, as it ends, leave alone the status and endpoint that a newer
// registration has set.
TEST_F(SupervisorTest, AReplacedSupervisorLeavesTheNewerStatusAlone) {
  start(plan({install("cpu")}));
  ASSERT_TRUE(becomes_ready());
  const auto old_stop = stop_;

  // A newer start registers and publishes before the old supervisor has ended.
  const uint64_t newer = register_supervisor(*server_, std::make_shared<StopSignal>());
  ASSERT_TRUE(publish_if_current(*server_, newer, ServerStarting{"vulkan"}));
  const ServerEndpoint newer_endpoint{"http://127.0.0.1:9", "newer", 7};
  ASSERT_TRUE(set_endpoint_if_current(*server_, newer, newer_endpoint));

  old_stop->request();
  ASSERT_TRUE(ended());
  // The old supervisor did not publish its stopped state over the newer starting state, yet it
  // still ended its own process.
  EXPECT_EQ(current_runtime_status(*server_), RuntimeStatus{ServerStarting{"vulkan"}});
  EXPECT_EQ(current_endpoint(*server_), newer_endpoint);
  EXPECT_TRUE(testing::process_gone(launches("cpu").at(0)["pid"].get<int>()));
}

}  // namespace
}  // namespace tessarin::runtime
