// A bridge with a real model server behind it: the fake llama.cpp server installed as the Core's cpu
// build and started as a child process, a verified base model, the shipped adapters, the licence
// accepted and one paired website. Readers for what the fake recorded.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/hash.h"
#include "bridge/bridge_fixture.h"
#include "bridge/http_client.h"
#include "core/model_selection.h"
#include "models/manifest_loader.h"
#include "models/marker.h"
#include "models/model_files.h"
#include "runtime/server_control.h"
#include "runtime/server_program.h"
#include "core/start_server.h"
#include "support/process_probe.h"
#include "support/json_lines.h"
#include "support/verified_base.h"

namespace tessarin::testing {

inline constexpr const char* kSite = "https://tessarin.app";

class PlanBridgeTest : public BridgeTest {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    std::filesystem::create_directories(dir_ / "app");
    std::filesystem::copy(std::filesystem::path(TESSARIN_BINARY_DIR) / "stage" / "adapters", dir_ / "app" / "adapters");
    offer_verified_base();
    core::update_config(*core_, [](core::Config& config) {
      config.license_accepted = now_secs();
      config.settings.runtime = core::RuntimeChoice::kCpu;
    });
    install_fake(json::object());
    port_ = start();
    token_ = "ab" + std::string(62, '7');
    core::update_config(*core_, [&](core::Config& config) {
      config.paired.push_back({"00000000000000aa", kSite, sha256_hex(token_), now_secs(), std::nullopt});
    });
  }

  void TearDown() override { run(runtime::stop_server(core_->model_server)); }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto done = boost::asio::co_spawn(io_.get_executor(), std::move(task), boost::asio::use_future);
    if (done.wait_for(kPatience) != std::future_status::ready) throw std::runtime_error("task did not finish");
    return done.get();
  }

  // The fake as the cpu build, behaving as `script` says from its next launch on.
  void install_fake(const json& script) {
    const auto program = runtime::server_program_path(core_->paths.llama_dir, "cpu");
    std::filesystem::create_directories(program.parent_path());
    if (!std::filesystem::exists(program)) std::filesystem::create_symlink(TESSARIN_FAKE_LLAMA_SERVER, program);
    write_file(program.parent_path() / "fake-script.json", script.dump());
  }

  void start_model() {
    run(core::start_server(core_));
    ASSERT_TRUE(eventually([&] {
      return std::holds_alternative<runtime::ServerReady>(core::read_runtime_status(*core_));
    }));
  }

  void offer_verified_base() { testing::offer_verified_base(*core_); }

  // One JSON value per line of the fake's record file (launches.jsonl or requests.jsonl).
  std::vector<json> records(const std::string& file) const {
    return testing::read_json_lines(core_->paths.llama_dir / "cpu" / file);
  }
  // The request texts of the plans the fake was asked to count, in the order it was asked.
  std::vector<std::string> counted_requests() const {
    std::vector<std::string> found;
    for (const json& record : records("requests.jsonl")) {
      if (record["target"] != "/tokenize") continue;
      const std::string body = record["body"];
      const auto at = body.find("req-");
      if (at != std::string::npos) found.push_back(body.substr(at, 5));
    }
    return found;
  }

  static std::string plan_body(const std::string& text, const std::string& extra = "") {
    return R"({"request":")" + text + "\"" + extra + "}";
  }
  std::string plan_text(const std::string& body, const std::string& token, const char* origin = kSite,
                        const std::string& path = "/v1/plan") const {
    return request_text("POST", path, "127.0.0.1:" + std::to_string(port_),
                        origin ? std::optional<std::string>(origin) : std::nullopt, body,
                        {"Authorization: Bearer " + token, "Content-Type: application/json"});
  }
  HttpReply plan(const std::string& body) { return send_one(port_, plan_text(body, token_)); }

  uint16_t port_ = 0;
  std::string token_;
};

}  // namespace tessarin::testing
