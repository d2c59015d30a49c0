// Benchmark runs through the page's commands: the fake runner started with Node.js against the real
// bridge and the fake model server, its refusals, and the ways a run ends (by itself, asked to stop,
// killed, crashed, with the program).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/hash.h"
#include "platform/child_groups.h"
#include "support/http_client.h"

#include "bench_fixture.h"

namespace tessarin::testing {
namespace {

namespace fs = std::filesystem;
using app::CommandAnswer;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kNoRun = R"({"error":"no benchmark is running with this key"})";
const std::string kBusy = R"({"error":"the Tessarin app is running a benchmark; try again when it finishes"})";
const char* const kNeedsRunner = "the benchmark needs the Tessarin repository and Node.js on this computer";
const char* const kStartVexil = "start Vexil first (Overview \u2192 Start), then run the benchmark";
const char* const kSite = "https://tessarin.app";

class BenchRunTest : public BenchFixture {
 protected:
  // Waits until the forwarder has sent the model server's last change, so that event counts from here
  // on are the benchmark's own.
  void settle_events() { publish(core::read_runtime_status(core())); }

  // The real bridge and the fake model server, ready to answer the runner's plans.
  uint16_t serve_plans() {
    const uint16_t port = serve_bridge();
    EXPECT_EQ(call("start_model"), CommandAnswer(nullptr));
    EXPECT_TRUE(becomes_ready());
    settle_events();
    return port;
  }
  // For runs that ask for no plan: a ready status and a port, without a server behind either.
  void pretend_ready() {
    core().bridge_port.with([](auto& port) { port = 1; });
    publish(runtime::ServerReady{"cpu", 2, false});
  }

  json progress() { return status()["progress"]; }
  size_t results() {
    std::error_code missing;
    if (!fs::exists(script_dir() / "results.json", missing)) return 0;
    return runner_file("results.json").size();
  }
  bool runner_reached(size_t requests) {
    return eventually([&] { return results() >= requests; });
  }
};

TEST_F(BenchRunTest, AWholeRun) {
  const uint16_t port = serve_plans();
  const std::string site_token = "cd" + std::string(62, '4');
  core::update_config(core(), [&](core::Config& config) {
    config.paired.push_back({"00000000000000aa", kSite, sha256_hex(site_token), now_secs(), std::nullopt});
  });
  write_file(folder().run_log(), "the last run's output\n");
  write_file(folder().progress(), R"({"state":"done","done":200})");
  // The runner holds in its second task until the test lets it go on.
  set_mode({{"tasks", 3}, {"lines", 300}, {"hold", {{"task", 2}, {"until", "go"}}}});
  const size_t changed = event_count("changed");

  ASSERT_EQ(call("bench_start"), CommandAnswer(nullptr));
  EXPECT_EQ(event_count("changed"), changed + 1);
  ASSERT_TRUE(runner_reached(2));

  // What the runner was given.
  const json seen = runner_file("seen.json");
  EXPECT_EQ(seen["argv"], json::array({script().string()}));
  EXPECT_EQ(seen["cwd"], script_dir().string());
  EXPECT_EQ(seen["stdin"], "/dev/null");
  const json& env = seen["env"];
  EXPECT_EQ(env["TESS_BENCH_URL"], "http://127.0.0.1:" + std::to_string(port) + "/v1/bench/plan");
  EXPECT_EQ(env["TESS_BENCH_PROGRESS"], folder().progress().string());
  EXPECT_EQ(env["TESS_BENCH_STOP"], folder().stop().string());
  const std::string key = env["TESS_BENCH_KEY"];
  EXPECT_THAT(key, MatchesRegex("[0-9a-f]{64}"));  // not the inherited value of the same name
  EXPECT_EQ(digest(), sha256_hex(key));
  if (const char* tmp = std::getenv("TESSARIN_TEST_TMP")) {
    EXPECT_EQ(seen["inherited"], tmp);
  }
  const std::string app_text = env["TESS_BENCH_APP"];
  const json app = json::parse(app_text);
  EXPECT_EQ(app.dump(), app_text);  // compact, keys in order
  EXPECT_EQ(app["version"], "0.3.1");
  EXPECT_EQ(app["modelId"], "vexil-1.1");
  EXPECT_EQ(app["runtime"]["state"], "ready");

  // While it runs.
  EXPECT_GT(process_id().value_or(0), 0u);
  EXPECT_TRUE(eventually([&] { return progress().value("current", "") == "task-2"; }));
  EXPECT_EQ(progress()["hardware"]["app"], app);
  EXPECT_EQ(status()["running"], true);
  EXPECT_EQ(call("bench_start"), CommandAnswer(fail("a benchmark is already running")));
  const HttpAnswer website = http_post(port, "/v1/plan", "not json", site_token, kSite);
  EXPECT_EQ(website.status, 503u);
  EXPECT_EQ(website.body, kBusy);
  EXPECT_EQ(call("switch_model", R"({"id": "vexil-1.0"})"),
            CommandAnswer(fail("A benchmark is running. Stop it before switching models.")));
  const HttpAnswer stranger = http_post(port, "/v1/bench/plan", R"({"request":"x"})", std::string(64, 'a'));
  EXPECT_EQ(stranger.status, 401u);

  write_file(script_dir() / "go", "");
  ASSERT_TRUE(becomes_idle());
  EXPECT_TRUE(eventually([&] { return event_count("changed") == changed + 2; }));

  // After it.
  const json answers = runner_file("results.json");
  ASSERT_EQ(answers.size(), 3u);
  for (const json& answer : answers) {
    EXPECT_EQ(answer["status"], 200) << answer;
    EXPECT_EQ(json::parse(answer["body"].get<std::string>())["model"]["id"], "vexil-1.1");  // "model" ignored
  }
  const json after = status();
  EXPECT_EQ(after["running"], false);
  EXPECT_EQ(after["stopping"], false);
  EXPECT_EQ(after["progress"]["state"], "done");
  EXPECT_EQ(after["progress"]["done"], 3);
  EXPECT_EQ(digest(), std::nullopt);
  const HttpAnswer late = http_post(port, "/v1/bench/plan", R"({"request":"x"})", key);
  EXPECT_EQ(late.status, 401u);
  EXPECT_EQ(late.body, kNoRun);
  EXPECT_EQ(http_post(port, "/v1/plan", R"({"request":"x"})", site_token, kSite).status, 200u);

  // Both streams in one log, from its start.
  const std::string log = read_file(folder().run_log());
  std::string lines;
  for (int i = 0; i < 300; ++i) lines += "out " + std::to_string(i) + "\nerr " + std::to_string(i) + "\n";
  EXPECT_THAT(log, StartsWith(lines));
  EXPECT_THAT(log, Not(HasSubstr("the last run's output")));
}

TEST_F(BenchRunTest, RefusalsLeaveTheBenchIdleAndSendNoEvent) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string answer;  // the refusal, or its beginning when it ends in the system's text
    bool is_prepared;    // the bench folder was prepared (the last run's record removed)
  };
  const fs::path bench_dir = dir_ / "data" / "bench";
  const Case cases[] = {
      {"no script", [&] { use_environment({{"HOME", (dir_ / "elsewhere").string()}, {"PATH", (dir_ / "bin").string()}}); },
       kNeedsRunner, false},
      {"no node", [&] { use_environment({{"HOME", (dir_ / "home").string()}, {"PATH", ""}}); }, kNeedsRunner, false},
      {"no node and no server",
       [&] {
         use_environment({{"HOME", (dir_ / "home").string()}});
         publish(runtime::ServerStopped{});
       },
       kNeedsRunner, false},
      {"server stopped", [&] { publish(runtime::ServerStopped{}); }, kStartVexil, false},
      {"server starting", [&] { publish(runtime::ServerStarting{"cpu"}); }, kStartVexil, false},
      {"server failed and no bridge",
       [&] {
         publish(runtime::ServerError{"no"});
         core().bridge_port.with([](auto& port) { port.reset(); });
       },
       kStartVexil, false},
      {"no bridge", [&] { core().bridge_port.with([](auto& port) { port.reset(); }); }, "the website bridge is not running",
       false},
      {"bench folder is a file",
       [&] {
         fs::remove_all(bench_dir);
         write_file(bench_dir, "");
       },
       "could not create " + bench_dir.string() + ": ", false},
      {"run log is a folder",
       [&] {
         fs::remove(bench_dir / "run.log");
         fs::create_directories(bench_dir / "run.log");
       },
       "could not write the run log: Is a directory", true},
      {"node cannot be executed",
       [&] {
         fs::remove(dir_ / "bin" / "node");
         write_file(dir_ / "bin" / "node", "#!/bin/sh\n");
       },
       "could not start Node.js: Permission denied", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bench_dir);
    write_file(bench_dir / "progress.json", R"({"state":"done"})");
    write_file(bench_dir / "stop", "stop");
    write_file(bench_dir / "run.log", "old\n");
    use_environment(standard_environment());
    pretend_ready();
    c.setup();
    const size_t events_before = events().size();

    const auto answer = call("bench_start");
    ASSERT_FALSE(answer.has_value());
    EXPECT_THAT(answer.error().message, StartsWith(c.answer));
    EXPECT_FALSE(is_running());
    EXPECT_EQ(digest(), std::nullopt);
    EXPECT_EQ(events().size(), events_before);
    if (fs::is_directory(bench_dir)) {
      EXPECT_EQ(fs::exists(bench_dir / "progress.json"), !c.is_prepared);
      EXPECT_EQ(fs::exists(bench_dir / "stop"), !c.is_prepared);
    }
    fs::remove(dir_ / "bin" / "node");
    fs::create_symlink(TESSARIN_NODE, dir_ / "bin" / "node");
  }
  // A start that failed at the process keeps the truncated log.
  EXPECT_EQ(read_file(bench_dir / "run.log"), "");

  // A run active or being started: refused, and nothing is touched.
  write_file(bench_dir / "progress.json", R"({"state":"running"})");
  write_file(bench_dir / "stop", "stop");
  runner_->process.with([](auto& process) { process = bench::BenchProcess{}; });
  EXPECT_EQ(call("bench_start"), CommandAnswer(fail("a benchmark is already running")));
  EXPECT_EQ(process_id(), 0u);
  EXPECT_TRUE(fs::exists(bench_dir / "progress.json"));
  EXPECT_TRUE(fs::exists(bench_dir / "stop"));
  runner_->process.with([](auto& process) { process.reset(); });
}

TEST_F(BenchRunTest, OfTwoStartsAtOnceOneRuns) {
  pretend_ready();
  set_mode({{"mode", "hang"}});
  const size_t changed = event_count("changed");
  auto first = start_call(app::program_commands(), "bench_start");
  auto second = start_call(app::program_commands(), "bench_start");
  const CommandAnswer answers[] = {wait(std::move(first)), wait(std::move(second))};
  const CommandAnswer refused = fail("a benchmark is already running");
  EXPECT_TRUE((answers[0] == CommandAnswer(nullptr) && answers[1] == refused) ||
              (answers[1] == CommandAnswer(nullptr) && answers[0] == refused));
  EXPECT_GT(process_id().value_or(0), 0u);
  EXPECT_EQ(event_count("changed"), changed + 1);
}

TEST_F(BenchRunTest, StopEndsTheRunAfterItsCurrentTask) {
  serve_plans();
  EXPECT_EQ(call("bench_stop"), CommandAnswer(nullptr));  // idle: nothing to ask
  EXPECT_FALSE(fs::exists(folder().stop()));

  set_mode({{"tasks", 5}, {"hold", {{"task", 2}, {"until", "stop"}}}});
  ASSERT_EQ(call("bench_start"), CommandAnswer(nullptr));
  ASSERT_TRUE(runner_reached(2));
  const size_t events_before = events().size();
  EXPECT_EQ(call("bench_stop"), CommandAnswer(nullptr));
  EXPECT_EQ(call("bench_stop"), CommandAnswer(nullptr));
  EXPECT_EQ(events().size(), events_before);

  ASSERT_TRUE(becomes_idle());
  const json after = status();
  EXPECT_EQ(after["progress"]["state"], "stopped");
  EXPECT_EQ(after["progress"]["done"], 2);  // the task under way was finished, no other begun
  EXPECT_EQ(after["progress"]["total"], 5);
  EXPECT_EQ(results(), 2u);
  EXPECT_EQ(after["stopping"], false);
  EXPECT_FALSE(fs::exists(folder().stop()));
}

TEST_F(BenchRunTest, AStopRequestIsTheFourBytesStop) {
  pretend_ready();
  set_mode({{"mode", "hang"}});
  ASSERT_EQ(call("bench_start"), CommandAnswer(nullptr));
  EXPECT_EQ(call("bench_stop"), CommandAnswer(nullptr));
  EXPECT_EQ(read_file(folder().stop()), "stop");
  EXPECT_EQ(status()["stopping"], true);
  // A folder in its place cannot be replaced.
  fs::remove(folder().stop());
  fs::create_directories(folder().stop() / "inside");
  const auto answer = call("bench_stop");
  ASSERT_FALSE(answer.has_value());
  EXPECT_THAT(answer.error().message, StartsWith("could not ask the run to stop: "));
}

// A double click on "Stop after this task": every request of the burst is taken, none is refused because
// another one wrote at the same moment.
TEST_F(BenchRunTest, StopRequestsAtOnceAllSucceed) {
  runner_->process.with([](auto& process) { process = bench::BenchProcess{}; });
  fs::create_directories(folder().dir);
  constexpr int kRounds = 100;
  constexpr int kCallsAtOnce = 4;
  int refused = 0;
  for (int round = 0; round < kRounds && refused == 0; ++round) {
    fs::remove(folder().stop());
    std::vector<std::future<CommandAnswer>> calls;
    for (int i = 0; i < kCallsAtOnce; ++i) calls.push_back(start_call(app::program_commands(), "bench_stop"));
    for (auto& call : calls) {
      const CommandAnswer answer = wait(std::move(call));
      if (answer == CommandAnswer(nullptr)) continue;
      ++refused;
      ADD_FAILURE() << "round " << round << ": " << (answer ? answer->dump() : answer.error().message);
    }
    EXPECT_EQ(read_file(folder().stop()), "stop");
  }
  runner_->process.with([](auto& process) { process.reset(); });
}

TEST_F(BenchRunTest, KillEndsTheRunnerAndWhatItStarted) {
  EXPECT_EQ(call("bench_kill"), CommandAnswer(nullptr));  // idle
  pretend_ready();
  set_mode({{"mode", "hang-with-child"}});
  const size_t changed = event_count("changed");
  ASSERT_EQ(call("bench_start"), CommandAnswer(nullptr));
  ASSERT_TRUE(runner_wrote("child.pid"));
  const int grandchild = std::stoi(read_file(script_dir() / "child.pid"));
  ASSERT_FALSE(process_gone(grandchild));
  // The runner writes its record after starting the grandchild.
  ASSERT_TRUE(eventually([&] { return fs::exists(folder().progress()); }));
  write_file(folder().stop(), "stop");

  EXPECT_EQ(call("bench_kill"), CommandAnswer(nullptr));
  ASSERT_TRUE(becomes_idle());
  EXPECT_TRUE(process_ends(grandchild));
  EXPECT_EQ(digest(), std::nullopt);
  EXPECT_FALSE(fs::exists(folder().stop()));
  EXPECT_TRUE(eventually([&] { return event_count("changed") == changed + 2; }));
  // The record still says running: the page shows the run as interrupted.
  const json after = status();
  EXPECT_EQ(after["running"], false);
  EXPECT_EQ(after["progress"]["state"], "running");
}

TEST_F(BenchRunTest, KillWhileAStartIsUnderWayDoesNothing) {
  pretend_ready();
  set_mode({{"mode", "hang"}});
  ASSERT_EQ(call("bench_start"), CommandAnswer(nullptr));
  const auto running = runner_->process.get();
  // The same state as a start under way, with the runner kept aside.
  runner_->process.with([](auto& process) { process = bench::BenchProcess{}; });
  EXPECT_EQ(call("bench_kill"), CommandAnswer(nullptr));
  EXPECT_FALSE(running->child->exit_status().has_value());
  runner_->process.with([&](auto& process) { process = running; });
}

TEST_F(BenchRunTest, ACrashedRunIsCleanedUp) {
  pretend_ready();
  set_mode({{"mode", "crash"}});
  const size_t changed = event_count("changed");
  ASSERT_EQ(call("bench_start"), CommandAnswer(nullptr));
  ASSERT_TRUE(becomes_idle());
  EXPECT_EQ(digest(), std::nullopt);
  EXPECT_TRUE(eventually([&] { return event_count("changed") == changed + 2; }));
  EXPECT_EQ(progress()["state"], "running");
}

TEST_F(BenchRunTest, TheProgramsEndEndsARunningRun) {
  pretend_ready();
  set_mode({{"mode", "hang-with-child"}});
  ASSERT_EQ(call("bench_start"), CommandAnswer(nullptr));
  ASSERT_TRUE(runner_wrote("child.pid"));
  const int grandchild = std::stoi(read_file(script_dir() / "child.pid"));
  platform::kill_child_groups();  // what the program does when it ends in order
  EXPECT_TRUE(becomes_idle());
  EXPECT_TRUE(process_ends(grandchild));
}

}  // namespace
}  // namespace tessarin::testing
