// A temp folder laid out like the program's files for the model server: llama/<variant>/llama-server
// (the fake server, tests/fakes/fake_llama_server.cpp), models/ and logs/, with readers for what the
// fake records about its launches and requests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/launch_plan.h"
#include "runtime/server_program.h"
#include "runtime/supervisor.h"
#include "support/temp_dir.h"
#include "support/json_lines.h"

namespace tessarin::runtime {

class FakeLlama {
 public:
  using json = nlohmann::json;

  // Places the fake as llama/<variant>/llama-server with `script` as its behaviour.
  ServerCandidate install(const std::string& variant, const json& script = json::object(),
                          std::string ngl = "all") {
    const auto program = server_program_path(llama_dir(), variant);
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::create_symlink(TESSARIN_FAKE_LLAMA_SERVER, program);
    testing::write_file(program.parent_path() / "fake-script.json", script.dump());
    return {variant, program, std::move(ngl)};
  }

  // A variant folder without its program.
  ServerCandidate missing(const std::string& variant, std::string ngl = "all") {
    const auto program = server_program_path(llama_dir(), variant);
    std::filesystem::create_directories(program.parent_path());
    return {variant, program, std::move(ngl)};
  }

  void remove_all_builds() { std::filesystem::remove_all(llama_dir()); }

  LaunchPlan plan(std::vector<ServerCandidate> candidates) const {
    LaunchPlan plan;
    plan.candidates = std::move(candidates);
    plan.model_path = dir_ / "models" / "base.gguf";
    plan.log_path = log_path();
    plan.ctx_size = 4096;
    std::filesystem::create_directories(log_path().parent_path());
    return plan;
  }

  std::filesystem::path llama_dir() const { return dir_ / "llama"; }
  std::filesystem::path log_path() const { return dir_ / "logs" / "llama-server.log"; }

  // One JSON value per line of llama/<variant>/<file>; launches.jsonl or requests.jsonl.
  std::vector<json> records(const std::string& variant, const std::string& file) const {
    return testing::read_json_lines(llama_dir() / variant / file);
  }
  std::vector<json> launches(const std::string& variant) const { return records(variant, "launches.jsonl"); }
  int pid_of_launch(const std::string& variant, size_t index) const {
    return launches(variant).at(index)["pid"].get<int>();
  }

 private:
  testing::TempDir dir_;
};

// Every wait of the supervisor shrunk to milliseconds.
inline SupervisorTimings fast_timings() {
  using namespace std::chrono_literals;
  SupervisorTimings timings;
  timings.probe_interval = 2ms;
  timings.probe_timeout = 5s;  // a bound for a loaded machine; loopback probes answer at once
  timings.load_deadline = 30s;
  timings.restart_unit = 1ms;
  timings.exit_window = 600s;
  return timings;
}

}  // namespace tessarin::runtime
