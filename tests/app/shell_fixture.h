// A running command layer without a display: the async runtime, a real Core in a temp folder whose event
// sink goes to a FakeShell, and calls through handle_page_call, the entry the web view uses.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/command_table.h"
#include "app/event_sink.h"
#include "base/async/runtime.h"
#include "core/core.h"
#include "fake_shell.h"
#include "support/core_executor.h"
#include "support/temp_dir.h"

namespace tessarin::testing {

class ShellFixture : public ::testing::Test {
 protected:
  // The Core over a data folder in which `config_json` (when not empty) is the settings file.
  void make_core(const std::string& config_json = "") {
    if (!config_json.empty()) write_file(dir_ / "data" / "config.json", config_json);
    state_->register_core(core::create_core({"0.3.1", dir_ / "data", dir_ / "app" / "llama", dir_ / "app",
                                             app::make_event_sink(shell_), testing::core_executor()}));
    state_->register_bench(std::make_shared<bench::Bench>());
  }

  // One call as the page makes it; waits for its answer.
  app::CommandAnswer call(const app::CommandTable& table, const std::string& name, std::string_view args = "") {
    return wait(start_call(table, name, args));
  }
  app::CommandAnswer call(const std::string& name, std::string_view args = "") {
    return call(app::program_commands(), name, args);
  }

  std::future<app::CommandAnswer> start_call(const app::CommandTable& table, const std::string& name,
                                             std::string_view args = "") {
    auto answer = std::make_shared<std::promise<app::CommandAnswer>>();
    auto future = answer->get_future();
    // The answer must come exactly once: a second one would throw here (promise already satisfied).
    const app::PageCallContext context{runtime_.executor(), shell_, state_, runtime_.blocking_executor()};
    app::handle_page_call(table, context, name, args,
                          [answer](app::CommandAnswer given) { answer->set_value(std::move(given)); });
    return future;
  }

  static app::CommandAnswer wait(std::future<app::CommandAnswer> future) {
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return fail("no answer");
    }
    return future.get();
  }

  Runtime runtime_{4, 2};
  TempDir dir_;
  std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
  std::shared_ptr<app::AppState> state_ = std::make_shared<app::AppState>();
};

}  // namespace tessarin::testing
