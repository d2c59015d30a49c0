// Starting the model server for a real Core: the fake llama.cpp server as a real child process in the
// Core's llama folder, a verified base model in its models folder and the shipped adapters beside it.
#include "core/start_server.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/async/runtime.h"
#include "base/hash.h"
#include "core/config_file.h"
#include "core/core.h"
#include "core/model_selection.h"
#include "models/manifest_loader.h"
#include "models/marker.h"
#include "prompt/prompt_token_cache.h"
#include "runtime/fake_llama.h"
#include "runtime/status_printer.h"
#include "support/process_probe.h"
#include "support/recording_sink.h"
#include "support/staged_adapters.h"
#include "support/temp_dir.h"
#include "support/verified_base.h"

namespace tessarin::runtime {
namespace {

namespace asio = boost::asio;
using json = nlohmann::json;
using tessarin::testing::eventually;

using tessarin::testing::kStagedAdapters;
// These bytes are written as base.gguf and verified. A test that overwrites the file makes the
// base model unverified.
const std::string kBaseContent = "base model";
constexpr std::string_view kNotFound = "llama-server was not found in the app's files";

// Counts the saves of one file: each save renames "<name>.tmp" over it.
class SaveCounter {
 public:
  // The watch is placed on the parent directory for IN_MOVED_TO, because a save renames a temp
  // file over the target, and a directory watch sees that rename.
  SaveCounter(const std::filesystem::path& file)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(file.filename()) {
    ::inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO);
  }
  ~SaveCounter() { ::close(fd_); }

  // The descriptor is non-blocking, so read returns -1 once no events are queued, and the loop
  // ends instead of waiting. The total builds up across calls in saves_.
  int saves() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // A directory watch reports a name for each event. Moves onto other files in the same
        // folder are skipped by comparing names.
        if (event->len > 0 && name_ == event->name) ++saves_;
        // Each event is a fixed header followed by a padded name of len bytes, so the next event
        // starts after both.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return saves_;
  }

 private:
  int fd_;
  std::string name_;
  int saves_ = 0;
};

class StartServerTest : public ::testing::Test {
 public:
  // Every test starts with adapters copied into the app folder, a Core that uses the fake's llama
  // folder, and a verified base model.
  StartServerTest() {
    options_.supervisor.timings = fast_timings();
    std::filesystem::create_directories(dir_ / "app");
    std::filesystem::copy(kStagedAdapters, dir_ / "app" / "adapters");
    core_ = core::create_core(
        {"1.2.3", dir_ / "data", fake_.llama_dir(), dir_ / "app", sink_.sink(), runtime_.executor()});
    offer_verified_base();
  }
  ~StartServerTest() override {
    std::shared_ptr<ModelServer> server = core_->model_server;
    // Stops whatever server a test left running, so no fake child process outlives the fixture.
    // Whether the stop finished in time is not checked.
    static_cast<void>(run(stop_server(std::move(server), options_)));
  }

  bool run(asio::awaitable<void> task) {
    // Waits at most kPatience. If the wait times out, run returns false instead of blocking the
    // test.
    auto done = asio::co_spawn(asio::make_strand(runtime_.executor()), std::move(task), asio::use_future);
    return done.wait_for(testing::kPatience) == std::future_status::ready;
  }
  bool start() { return run(start_server(core_, options_)); }

  RuntimeStatus status() const { return core::read_runtime_status(*core_); }
  std::optional<ServerReady> becomes_ready() {
    // The result of eventually is not used. The status is read once more, so a timeout yields
    // nullopt and the caller's assertion fails.
    eventually([&] { return std::holds_alternative<ServerReady>(status()); });
    const RuntimeStatus now = status();
    if (const auto* ready = std::get_if<ServerReady>(&now)) return *ready;
    return std::nullopt;
  }

  // The list's "base" entry names base.gguf, which is in the models folder with its marker.
  void offer_verified_base() { testing::offer_verified_base(*core_, kBaseContent); }

  std::filesystem::path base_path() const { return core_->paths.models_dir / "base.gguf"; }
  std::filesystem::path shipped(std::string_view id) const {
    return dir_ / "app" / "adapters" / models::adapter_by_id(id)->file;
  }
  std::filesystem::path config_path() const { return dir_ / "data" / "config.json"; }

  template <class Change>
  void set(Change change) {
    core::update_config(*core_, change);
  }

  // What the fake was started with, as the launch plan says it should be.
  std::vector<std::string> expected_argv(const ServerCandidate& candidate, uint16_t port,
                                         std::optional<std::filesystem::path> adapter, uint32_t threads,
                                         uint32_t ctx_size) const {
    // The expected arguments come from the same server_arguments call the launch uses, built for a
    // plan with only the chosen candidate. The tests therefore check that the launch follows the
    // plan, not a fixed list of arguments.
    const LaunchPlan plan{.candidates = {candidate},
                          .model_path = base_path(),
                          .log_path = core_->paths.logs_dir / "llama-server.log",
                          .adapter_path = std::move(adapter),
                          .threads = threads,
                          .ctx_size = ctx_size};
    std::vector<std::string> argv = {candidate.program.string()};
    for (auto& argument : server_arguments(plan, candidate, port)) argv.push_back(argument);
    return argv;
  }

  FakeLlama fake_;
  testing::TempDir dir_;
  testing::RecordingSink sink_;
  Runtime runtime_{2, 1};
  std::shared_ptr<core::Core> core_;
  ServerControlOptions options_;
};

TEST_F(StartServerTest, LaunchesWhatTheSettingsAskFor) {
  struct Case {
    const char* name;
    std::vector<std::string> builds;
    std::function<void(StartServerTest&, core::Config&)> settings;
    std::string variant;
    std::string ngl;
    std::function<std::optional<std::filesystem::path>(StartServerTest&)> adapter;
  };
  const Case cases[] = {
      {"auto takes the vulkan build with the selected shipped adapter",
       {"vulkan", "cpu"},
       [](auto&, core::Config& c) {
         c.settings.model = "vexil-1.0";
         c.settings.gpu_layers = "12";
         c.settings.threads = 3;
         c.settings.ctx_size = 2048;
       },
       "vulkan",
       "12",
       [](auto& t) { return std::optional(t.shipped("vexil-1.0")); }},
      {"cpu with the user's own adapter file",
       {"vulkan", "cpu"},
       [](auto& t, core::Config& c) {
         testing::write_file(t.dir_ / "mine.gguf", "my adapter");
         c.settings.runtime = core::RuntimeChoice::kCpu;
         c.settings.adapter_path = (t.dir_ / "mine.gguf").string();
       },
       "cpu",
       "0",
       [](auto& t) { return std::optional(t.dir_ / "mine.gguf"); }},
      {"a failed vulkan build is left out, and no adapter file means no --lora",
       {"vulkan", "cpu"},
       [](auto& t, core::Config& c) {
         c.vulkan_failed = true;
         c.settings.gpu_layers = "auto";
         // Without the shipped adapters folder, the selected model has no adapter file. The server
         // then starts without an adapter, and ServerReady reports false.
         std::filesystem::remove_all(t.dir_ / "app" / "adapters");
       },
       "cpu",
       "0",
       [](auto&) { return std::optional<std::filesystem::path>(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by all cases, so builds installed by an earlier case are removed
    // first.
    fake_.remove_all_builds();
    ServerCandidate chosen;
    for (const auto& build : c.builds) {
      auto candidate = fake_.install(build, json::object(), c.ngl);
      if (build == c.variant) chosen = candidate;
    }
    set([&](core::Config& config) {
      // The whole config is replaced, including vulkan_failed, so no setting from an earlier case
      // carries over.
      config = core::Config{};
      config.schema = core::kConfigSchema;
      c.settings(*this, config);
    });

    ASSERT_TRUE(start());
    const auto ready = becomes_ready();
    ASSERT_TRUE(ready);
    const auto adapter = c.adapter(*this);
    const auto settings = core::config_snapshot(*core_).settings;
    // The port is taken from the status itself because it is known only after launch. The last
    // field tells whether an adapter was given.
    EXPECT_EQ(*ready, (ServerReady{c.variant, ready->port, adapter.has_value()}));
    const auto launches = fake_.launches(c.variant);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0]["argv"].get<std::vector<std::string>>(),
              expected_argv(chosen, ready->port, adapter, settings.threads, settings.ctx_size));
    // The descriptor recorded as running is the one the settings produce, which is what a later
    // model switch compares against.
    EXPECT_EQ(core_->running_model.get(), core::settings_model_descriptor(*core_));
    EXPECT_EQ(core::active_model_descriptor(*core_).adapter_path, adapter);
    EXPECT_TRUE(std::filesystem::exists(core_->paths.logs_dir / "llama-server.log"));
  }
  // Every status change reached the window as "changed".
  ASSERT_TRUE(eventually([&] { return !sink_.events().empty(); }));
  for (const auto& event : sink_.events()) EXPECT_EQ(event.name, "changed");
}

TEST_F(StartServerTest, AFailedVulkanBuildIsMarkedOnceAndTheCpuBuildTakesOver) {
  // The vulkan build exits with code 3 as soon as it starts loading, which makes the start fall
  // back to cpu.
  fake_.install("vulkan", {{"exit_while_loading", {{"after_ms", 0}, {"code", 3}}}});
  fake_.install("cpu");
  SaveCounter counter(config_path());

  ASSERT_TRUE(start());
  ASSERT_EQ(becomes_ready()->variant, "cpu");
  EXPECT_TRUE(core::config_snapshot(*core_).vulkan_failed);
  EXPECT_TRUE(core::read_config(testing::read_file(config_path()))->vulkan_failed);
  // Marking the failure writes the config exactly once.
  EXPECT_EQ(counter.saves(), 1);

  // The next start goes straight to the cpu build and saves nothing.
  ASSERT_TRUE(start());
  // The count is polled because the fake's record of the second launch can lag behind start().
  ASSERT_TRUE(eventually([&] { return fake_.launches("cpu").size() == 2; }));
  ASSERT_EQ(becomes_ready()->variant, "cpu");
  EXPECT_EQ(fake_.launches("vulkan").size(), 1u);
  EXPECT_EQ(counter.saves(), 1);
}

TEST_F(StartServerTest, WithoutAMatchingBuildTheStartStopsTheServerAndSaysSo) {
  struct Case {
    const char* name;
    core::RuntimeChoice runtime;
    std::vector<std::string> builds;
  };
  const Case cases[] = {
      {"cpu never falls back to a GPU build", core::RuntimeChoice::kCpu, {"vulkan"}},
      {"vulkan never falls back to cpu", core::RuntimeChoice::kVulkan, {"cpu"}},
      {"no build at all", core::RuntimeChoice::kAuto, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.remove_all_builds();
    // Each case first gets a ready cpu server under auto, so there is a running process for the
    // failed start to stop.
    fake_.install("cpu");
    set([](core::Config& config) { config.settings.runtime = core::RuntimeChoice::kAuto; });
    ASSERT_TRUE(start());
    ASSERT_TRUE(becomes_ready());
    const int running = fake_.pid_of_launch("cpu", 0);

    fake_.remove_all_builds();
    for (const auto& build : c.builds) fake_.install(build);
    set([&](core::Config& config) { config.settings.runtime = c.runtime; });
    ASSERT_TRUE(start());
    // Whether the only build is the wrong kind or there is none, the status shows the same
    // not-found error.
    EXPECT_EQ(status(), RuntimeStatus{ServerError{std::string(kNotFound)}});
    // The server from the first start is stopped, not left running beside the error.
    EXPECT_TRUE(testing::process_ends(running));
  }
}

TEST_F(StartServerTest, DoesNothingAtAllWithoutAVerifiedBaseModel) {
  fake_.install("cpu");
  // Changing the file's content makes the earlier verification no longer match, so the start
  // refuses the base model.
  testing::write_file(base_path(), "changed since it was verified");
  const RuntimeStatus before = ServerError{"an earlier failure"};
  set_runtime_status(*core_->model_server, before);
  // The cache is seeded so the test can show that a refused start does not clear it, while a real
  // start does.
  core_->token_cache.with([](auto& cache) { cache = prompt::PromptTokenCache{{1, 2}, 7, {3}}; });

  ASSERT_TRUE(start());
  EXPECT_EQ(status(), before);
  EXPECT_EQ(core_->running_model.get(), std::nullopt);
  EXPECT_TRUE(core_->token_cache.get().has_value());
  EXPECT_TRUE(fake_.launches("cpu").empty());
}

TEST_F(StartServerTest, AStartForgetsThePromptTokensOfTheLastLaunch) {
  fake_.install("cpu");
  core_->token_cache.with([](auto& cache) { cache = prompt::PromptTokenCache{{1, 2}, 7, {3}}; });
  ASSERT_TRUE(start());
  // A successful launch clears the cached prompt tokens, so tokens from the previous server are
  // never reused.
  EXPECT_FALSE(core_->token_cache.get().has_value());
}

}  // namespace
}  // namespace tessarin::runtime
