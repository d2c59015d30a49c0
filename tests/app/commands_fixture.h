// The command layer over a real Core, with what the model commands need around it: the fake model server
// placed where the real one goes (app/llama/cpu/llama-server), a verified base model, and readers for
// the events the page got and the model server's starts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core_tasks.h"
#include "base/async/runtime.h"
#include "core/config_file.h"
#include "core/model_list.h"
#include "core/model_selection.h"
#include "models/marker.h"
#include "models/model_files.h"
#include "runtime/model_server.h"
#include "runtime/server_program.h"
#include "shell_fixture.h"
#include "support/json_lines.h"
#include "support/process_probe.h"
#include "support/verified_base.h"

namespace tessarin::testing {

class CommandsFixture : public ShellFixture {
 protected:
  void TearDown() override {
    // The supervisor of a started server runs on this fixture's runtime: stop it before the runtime goes.
    if (auto core = state_->core()) block_on(runtime_.executor(), app::stop_model_server(core));
  }

  core::Core& core() { return *state_->core(); }

  // The fake model server as the cpu build, ready as soon as it runs.
  void install_fake_server() {
    const auto program = runtime::server_program_path(llama_dir(), "cpu");
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::create_symlink(TESSARIN_FAKE_LLAMA_SERVER, program);
    write_file(program.parent_path() / "fake-script.json", "{}");
  }
  std::filesystem::path llama_dir() const { return dir_ / "app" / "llama"; }

  // The built-in list's base model as a verified file: sparse, of the listed size, with a current marker.
  // Proven without hashing, so it stays verified whenever the list falls back to the built-in one.
  void offer_builtin_base() {
    const auto entry = core::find_manifest_entry(core(), "base").value();
    const auto file = core().paths.models_dir / entry.file;
    write_file(file, "");
    std::filesystem::resize_file(file, *entry.size);
    const models::Marker marker{*entry.sha256, *entry.size, models::file_mtime_secs(file)};
    write_file(models::marker_path(file), models::write_marker_json(marker));
  }

  // The Core with the licence accepted (or not), a verified base model and the fake server.
  void make_ready_core(bool licence = true) {
    make_core(licence ? R"({"schema": 3, "license_accepted": 1700000000})" : "");
    offer_builtin_base();
    install_fake_server();
  }

  // Starts handed to a new supervisor so far: counted when start_server returns, so a test can tell at
  // once after a command's answer whether it started the server.
  uint64_t starts() { return core().model_server->supervisor_epoch.get(); }
  // Processes of the fake server that have run so far.
  size_t launches() const { return read_json_lines(llama_dir() / "cpu" / "launches.jsonl").size(); }
  std::string runtime_state() { return call_ok("get_state")["runtime"]["state"]; }
  bool becomes_ready() {
    return eventually([&] { return std::holds_alternative<runtime::ServerReady>(core::read_runtime_status(core())); });
  }

  // The answer of a call that must not be refused.
  nlohmann::json call_ok(const std::string& name, std::string_view args = "") {
    const auto answer = call(name, args);
    EXPECT_TRUE(answer.has_value()) << name << ": " << (answer ? "" : answer.error().message);
    return answer.value_or(nullptr);
  }

  core::Config stored_config() {
    auto config = core::read_config(read_file(dir_ / "data" / "config.json"));
    EXPECT_TRUE(config.has_value());
    return config.value_or(core::Config{});
  }

  // The names of the events the page got, in order.
  std::vector<std::string> events() const {
    std::vector<std::string> names;
    for (const auto& call : shell_->calls()) {
      if (call.what == "emit") names.push_back(call.name);
    }
    return names;
  }
  size_t event_count(std::string_view name) const {
    size_t n = 0;
    for (const auto& event : events()) n += event == name;
    return n;
  }
  std::vector<std::string> tooltips() const {
    std::vector<std::string> texts;
    for (const auto& call : shell_->calls()) {
      if (call.what == "tooltip") texts.push_back(call.name);
    }
    return texts;
  }
};

}  // namespace tessarin::testing
