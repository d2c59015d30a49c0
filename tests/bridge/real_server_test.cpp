// The program against the real llama.cpp server: the build's staged llama-server placed as the cpu
// build, a tiny generated base model (tests/fakes/tiny_model.h) and the staged adapters, with plans asked
// for over real HTTP by a paired website. Skipped when the build has no real server.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "bridge/plan_bridge_fixture.h"
#include "fakes/tiny_model.h"
#include "platform/child_groups.h"
#include "runtime/server_control.h"
#include "core/start_server.h"

namespace tessarin::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kRealServer = TESSARIN_REAL_LLAMA_SERVER;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The command line of process `pid`, one entry per argument.
std::vector<std::string> command_line(int pid) {
  const std::string text = read_text("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> arguments;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\0', at);
    arguments.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return arguments;
}

// The live children of this process started from `program`.
std::vector<int> children_running(const fs::path& program) {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    if (process_gone(pid)) continue;
    const std::string status = read_text(entry.path() / "status");
    if (status.find("\nPPid:\t" + std::to_string(::getpid()) + "\n") == std::string::npos) continue;
    const auto arguments = command_line(pid);
    if (!arguments.empty() && arguments[0] == program.string()) found.push_back(pid);
  }
  return found;
}

// How many prompt tokens the server evaluated for each completion, in order, from its log.
std::vector<int> prompt_tokens_evaluated(const fs::path& log) {
  static const std::regex line(R"(prompt eval time =\s*[0-9.]+ ms /\s*([0-9]+) tokens)");
  std::vector<int> counts;
  const std::string text = read_text(log);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    counts.push_back(std::stoi((*it)[1]));
  }
  return counts;
}

class RealServerTest : public PlanBridgeTest {
 protected:
  void SetUp() override {
    if (std::string_view(kRealServer).empty()) {
      GTEST_SKIP() << "no real llama-server in this build: configure with TESSARIN_LLAMA_SOURCE "
                      "(make test LLAMA_SOURCE=...) or put llama-server on PATH";
    }
    PlanBridgeTest::SetUp();
    // The real server replaces the fake as the cpu build, with a tiny model it really loads.
    const auto program = runtime::server_program_path(core_->paths.llama_dir, "cpu");
    fs::remove(program);
    fs::create_symlink(kRealServer, program);
    const fs::path model = dir_ / "tiny.gguf";
    write_tiny_base_model(model);
    testing::offer_verified_base(*core_, read_text(model));
    // Two threads keep the tiny model quick on a busy machine, and show the threads argument.
    core::update_config(*core_, [](core::Config& config) { config.settings.threads = 2; });
  }

  fs::path program() const { return runtime::server_program_path(core_->paths.llama_dir, "cpu"); }
  fs::path log() const { return core_->paths.logs_dir / "llama-server.log"; }

  // The one running server, once there is exactly one.
  int server_pid() {
    std::vector<int> running;
    EXPECT_TRUE(eventually([&] {
      running = children_running(program());
      return running.size() == 1;
    }));
    return running.empty() ? -1 : running.front();
  }

  json plan_ok(const std::string& body) {
    const HttpReply answer = plan(body);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return answer.status == 200 ? json::parse(answer.body) : json::object();
  }
};

TEST_F(RealServerTest, StartsTheServerAsTheProgramDoesAndAnswersPlans) {
  start_model();
  const int pid = server_pid();
  const auto arguments = command_line(pid);
  ASSERT_GE(arguments.size(), 18u);
  const std::vector<std::string> expected = {program().string(),
                                             "--host",
                                             "127.0.0.1",
                                             "--port",
                                             arguments[4],
                                             "-m",
                                             (core_->paths.models_dir / "base.gguf").string(),
                                             "-c",
                                             "4096",
                                             "-ngl",
                                             "0",
                                             "--parallel",
                                             "1",
                                             "--no-webui",
                                             "-t",
                                             "2",
                                             "--lora",
                                             (core_->paths.adapters_dir / "llama-vexil-1.1-lora.gguf").string()};
  EXPECT_EQ(arguments, expected);

  // The strict schema of the default model goes through the real server's grammar conversion.
  const json first = plan_ok(plan_body("Add a Hadamard gate on qubit 0"));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first["model"]["id"], "vexil-1.1");
  EXPECT_TRUE(first["actions"].is_array());
  EXPECT_TRUE(first["message"].is_string());
  EXPECT_GT(first["usage"]["prompt_tokens"].get<int>(), 0);
  EXPECT_GT(first["usage"]["completion_tokens"].get<int>(), 0);

  const auto cached = core_->token_cache.with([](auto& cache) { return cache; });
  ASSERT_TRUE(cached);
  const json second = plan_ok(plan_body("Measure every qubit"));
  ASSERT_FALSE(second.empty());
  const auto still = core_->token_cache.with([](auto& cache) { return cache; });
  ASSERT_TRUE(still);
  EXPECT_EQ(still->generation, cached->generation);
  EXPECT_EQ(still->head_tokens, cached->head_tokens);

  // The second prompt shares the first one's head: the server evaluates only what follows it. The server
  // logs a request's timings after its reply has gone out.
  std::vector<int> evaluated;
  EXPECT_TRUE(eventually([&] {
    evaluated = prompt_tokens_evaluated(log());
    return evaluated.size() >= 2;
  }));
  ASSERT_EQ(evaluated.size(), 2u) << read_text(log());
  EXPECT_EQ(evaluated[0], first["usage"]["prompt_tokens"].get<int>());
  EXPECT_LE(static_cast<size_t>(evaluated[1]),
            second["usage"]["prompt_tokens"].get<size_t>() - cached->head_tokens.size());
}

TEST_F(RealServerTest, NamingTheOtherModelRestartsTheServerWithItsAdapter) {
  start_model();
  const int first_pid = server_pid();
  const json answer = plan_ok(plan_body("Add a Hadamard gate", R"(,"model":"vexil-1.0")"));
  EXPECT_EQ(answer["model"]["id"], "vexil-1.0");
  EXPECT_TRUE(process_ends(first_pid));
  const auto arguments = command_line(server_pid());
  ASSERT_FALSE(arguments.empty());
  EXPECT_EQ(arguments.back(), (core_->paths.adapters_dir / "llama-vexil-1.0-lora.gguf").string());
}

TEST_F(RealServerTest, WithoutTheGrammarTheAnswerIsStillTheModels) {
  core::update_config(*core_, [](core::Config& config) { config.settings.json_grammar = false; });
  start_model();
  const HttpReply answer = plan(plan_body("Add a Hadamard gate"));
  // Unconstrained, the tiny model may or may not answer a plan; either way the answer is its own.
  const json body = json::parse(answer.body);
  if (answer.status == 200) {
    EXPECT_GT(body["usage"]["prompt_tokens"].get<int>(), 0);
  } else {
    EXPECT_EQ(answer.status, 502u) << answer.body;
    EXPECT_TRUE(body.contains("raw")) << answer.body;
  }
}

TEST_F(RealServerTest, APromptOverTheContextIsRefusedBeforeAnyCompletion) {
  start_model();
  server_pid();
  core::update_config(*core_, [](core::Config& config) { config.settings.ctx_size = 128; });
  const HttpReply answer = plan(plan_body("Add a Hadamard gate"));
  EXPECT_EQ(answer.status, 413u) << answer.body;
  EXPECT_THAT(json::parse(answer.body)["error"].get<std::string>(),
              ::testing::MatchesRegex(R"(The request is too long for the model's context \([0-9]+ tokens, context 128\)\.)"));
  EXPECT_TRUE(prompt_tokens_evaluated(log()).empty());
  // The server's own log lines are in the log file.
  EXPECT_NE(read_text(log()).find("loading model"), std::string::npos);
}

TEST_F(RealServerTest, TheServerEndsWithTheProgram) {
  start_model();
  const int pid = server_pid();
  platform::kill_child_groups();  // what the program does when it ends in order
  EXPECT_TRUE(process_ends(pid));
}

TEST_F(RealServerTest, TheServerDiesWhenTheProgramIsKilled) {
  const fs::path model = core_->paths.models_dir / "base.gguf";
  // A process that starts the server through the program's own process layer, then is killed.
  become_subreaper();
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t starter = ::fork();
  if (starter == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::execl(TESSARIN_CHILD_STARTER, "child-starter", kRealServer, "--host", "127.0.0.1", "--port", "0", "-m",
            model.c_str(), "--no-webui", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  char text[32] = {};
  ASSERT_GT(::read(pipe_fds[0], text, sizeof text - 1), 0);
  ::close(pipe_fds[0]);
  const int server = std::atoi(text);
  ASSERT_GT(server, 0);
  ASSERT_FALSE(process_gone(server));
  ::kill(starter, SIGKILL);
  EXPECT_TRUE(process_ends(starter));
  EXPECT_TRUE(process_ends(server));
}

}  // namespace
}  // namespace tessarin::testing
