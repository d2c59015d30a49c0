// The benchmark commands through the page's entry on a real Core, with the fake benchmark runner placed
// where the maker's script goes under a home folder of the test's own, Node.js found through a PATH of
// the test's own, the fake model server, and the real bridge on a port the system picks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands_fixture.h"
#include "bench/bench.h"
#include "bench/bench_folder.h"
#include "bridge/server.h"
#include "core/core.h"
#include "runtime/runtime_status.h"

namespace tessarin::testing {

class BenchFixture : public CommandsFixture {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    if (std::string_view(TESSARIN_NODE).empty()) GTEST_SKIP() << "Node.js is not installed";
    make_ready_core();
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_symlink(TESSARIN_NODE, dir_ / "bin" / "node");
    place_runner();
    use_environment(standard_environment());
  }

  void TearDown() override {
    if (runner_ != nullptr && is_running()) {
      EXPECT_EQ(call("bench_kill"), app::CommandAnswer(nullptr));
      EXPECT_TRUE(becomes_idle());
    }
    CommandsFixture::TearDown();
  }

  std::map<std::string, std::string> standard_environment() const {
    return {{"HOME", (dir_ / "home").string()}, {"PATH", "/no/such/folder:" + (dir_ / "bin").string()}};
  }
  // A Bench that looks for the runner in `environment` (and nowhere else), registered for the commands.
  void use_environment(std::map<std::string, std::string> environment,
                       std::optional<std::filesystem::path> node_fallback = std::nullopt) {
    bench::EnvLookup lookup = [environment](const std::string& name) -> std::optional<std::string> {
      const auto found = environment.find(name);
      if (found == environment.end()) return std::nullopt;
      return found->second;
    };
    runner_ = std::make_shared<bench::Bench>(bench::RunnerSearch{std::move(lookup), std::move(node_fallback)});
    state_->register_bench(runner_);
  }

  std::filesystem::path script_dir() const { return dir_ / "home" / "tessarin-backend" / "tessai" / "bench" / "v3"; }
  std::filesystem::path script() const { return script_dir() / "local-bench.mjs"; }
  void place_runner() {
    std::filesystem::create_directories(script_dir());
    std::filesystem::copy_file(std::filesystem::path(TESSARIN_SOURCE_DIR) / "tests" / "fakes" / "fake_bench_runner.mjs",
                               script(), std::filesystem::copy_options::overwrite_existing);
  }
  void set_mode(const json& mode) { write_file(script_dir() / "fake-mode.json", mode.dump()); }
  json runner_file(const std::string& name) const { return json::parse(read_file(script_dir() / name)); }
  bool runner_wrote(const std::string& name) const {
    return eventually([&] { return std::filesystem::exists(script_dir() / name); });
  }

  bench::BenchFolder folder() { return bench::BenchFolder(core().paths.data_dir); }

  // The model server's status as published, without a server; waits until its "changed" has gone out,
  // so that later event counts are the commands' own.
  void publish(runtime::RuntimeStatus status) {
    const size_t before = event_count("changed");
    core().model_server->status.publish(std::move(status));
    EXPECT_TRUE(eventually([&] { return event_count("changed") > before; }));
  }

  uint16_t serve_bridge() {
    bridge::BridgeOptions options;
    options.first_port = 0;
    options.last_port = 0;
    options.blocking = runtime_.blocking_executor();
    bridge::start_bridge(runtime_.single_thread_executor(), state_->core(), std::move(options));
    return core::bridge_port(core()).value();
  }

  json status() { return call_ok("bench_status"); }
  bool is_running() { return runner_->process.with([](const auto& process) { return process.has_value(); }); }
  bool becomes_idle() { return eventually([&] { return !is_running(); }); }
  std::optional<uint32_t> process_id() {
    return runner_->process.with([](const auto& process) -> std::optional<uint32_t> {
      if (!process) return std::nullopt;
      return process->id;
    });
  }
  std::optional<std::string> digest() { return core().run_key_digest.get(); }

  std::shared_ptr<bench::Bench> runner_;
};

}  // namespace tessarin::testing
