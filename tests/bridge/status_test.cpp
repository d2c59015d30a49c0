// GET /v1/status over real HTTP: what it tells about the app, the model and the server, and how each
// request is recorded with and without an Origin.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/hash.h"
#include "bridge_fixture.h"
#include "core/config.h"
#include "core/model_selection.h"
#include "http_client.h"
#include "runtime/model_server.h"

namespace tessarin::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Builds on BridgeTest. port_ is filled by start() when the fixture is constructed, so it is set
// before any test body runs, and every request below goes to that port.
class StatusTest : public BridgeTest {
 protected:
  HttpReply get_status(std::optional<std::string> origin = std::nullopt) {
    return send_one(port_, request_text("GET", "/v1/status", "127.0.0.1:" + std::to_string(port_), std::move(origin)));
  }
  // The status check does not stop the test. A body that is not JSON makes json::parse throw, so
  // the test still fails then.
  json status_body(std::optional<std::string> origin = std::nullopt) {
    const HttpReply reply = get_status(std::move(origin));
    EXPECT_EQ(reply.status, 200u);
    return json::parse(reply.body);
  }

  uint16_t port_ = start();
};

TEST_F(StatusTest, TellsTheAppItsVersionAndTheModelInEffect) {
  // The body is compared byte for byte. Any change in member order, spacing, names or the two
  // listed models breaks this test.
  const HttpReply reply = get_status();
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  // No shipped adapter in this Core's resource folder: the selected model without an adapter.
  EXPECT_EQ(reply.body,
            R"({"adapter":false,"adapter_sha256":null,"app":"Tessarin","features":["plan-model"],)"
            R"("formal_model":"Llama-Vexil 1.1","model":"Vexil 1.1","model_id":"vexil-1.1","model_version":"1.1",)"
            R"("models":[{"formal":"Llama-Vexil 1.1","id":"vexil-1.1","installed":false,"name":"Vexil 1.1",)"
            R"("selected":true,"version":"1.1"},{"formal":"Llama-Vexil 1.0","id":"vexil-1.0","installed":false,)"
            R"("name":"Vexil 1.0","selected":false,"version":"1.0"}],"ready":false,"version":"0.3.1"})");
}

TEST_F(StatusTest, ReadyAndAdapterFollowTheServerStatus) {
  // Each case pairs a server status with the expected ready and adapter values. Only ServerReady
  // gives ready true, and its third field alone decides adapter.
  const std::vector<std::pair<runtime::RuntimeStatus, std::pair<bool, bool>>> cases = {
      {runtime::ServerStopped{}, {false, false}},
      {runtime::ServerStarting{"cpu"}, {false, false}},
      {runtime::ServerError{"llama-server keeps stopping"}, {false, false}},
      {runtime::ServerReady{"cpu", 8080, true}, {true, true}},
      {runtime::ServerReady{"vulkan", 8080, false}, {true, false}},
  };
  for (const auto& [status, expected] : cases) {
    // The status is replaced in place before each request, so each case is read through the same
    // running bridge. On failure, the status is printed as JSON.
    runtime::set_runtime_status(*core_->model_server, status);
    const json body = status_body();
    EXPECT_EQ(body["ready"], expected.first) << runtime::runtime_status_json(status).dump();
    EXPECT_EQ(body["adapter"], expected.second) << runtime::runtime_status_json(status).dump();
  }
}

// The running model is taken from the settings while they ask for vexil-1.0. The settings then
// switch to vexil-1.1. The reply must name the running model, while the models list marks the
// settings' choice.
TEST_F(StatusTest, NamesTheRunningModelWhileTheSettingsAskForAnother) {
  core::update_config(*core_, [](core::Config& config) { config.settings.model = "vexil-1.0"; });
  core_->running_model.with([&](auto& model) { model = core::settings_model_descriptor(*core_); });
  runtime::set_runtime_status(*core_->model_server, runtime::ServerReady{"cpu", 8080, false});
  core::update_config(*core_, [](core::Config& config) { config.settings.model = "vexil-1.1"; });

  const json body = status_body();
  EXPECT_EQ(body["model_id"], "vexil-1.0");
  EXPECT_EQ(body["model"], "Vexil 1.0");
  EXPECT_EQ(body["models"][0]["selected"], true);  // the settings' choice
  EXPECT_EQ(body["models"][1]["selected"], false);
}

// A user's adapter path turns the model into "custom" with a null version. The digest is the
// SHA-256 of the file's bytes.
TEST_F(StatusTest, AUsersOwnAdapterIsCustomWithoutAVersion) {
  write_file(dir_ / "user" / "mine.gguf", "my adapter");
  core::update_config(*core_, [&](core::Config& config) {
    config.settings.adapter_path = (dir_ / "user" / "mine.gguf").string();
  });
  const json body = status_body();
  EXPECT_EQ(body["model_id"], "custom");
  EXPECT_EQ(body["model_version"], nullptr);
  EXPECT_EQ(body["model"], "Vexil (your adapter file)");
  EXPECT_EQ(body["adapter_sha256"], sha256_hex("my adapter"));
}

// Hashing a user's adapter file can take seconds; the bridge's one thread serves others meanwhile.
TEST_F(StatusTest, AUsersAdapterIsHashedOnTheBlockingPool) {
  write_file(dir_ / "user" / "mine.gguf", "my adapter");
  core::update_config(*core_, [&](core::Config& config) {
    config.settings.adapter_path = (dir_ / "user" / "mine.gguf").string();
  });
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  // With the blocking pool held, both status requests must wait for their hash. The 404 for the
  // third connection then shows that the bridge's thread still answers other requests. The first
  // connection stays silent meanwhile.
  auto pool = hold_blocking_pool();
  TestConnection first(port_);
  TestConnection second(port_);
  first.send(request_text("GET", "/v1/status", host, std::nullopt));
  second.send(request_text("GET", "/v1/status", host, std::nullopt));
  TestConnection other(port_);
  other.send(request_text("GET", "/nowhere", host, kDev));
  ASSERT_TRUE(other.readable_within(10s));
  EXPECT_EQ(other.read_reply().status, 404u);
  EXPECT_FALSE(first.readable_within(0ms));

  // Releasing the pool lets both queued hashes finish. Each waiting connection then gets the
  // file's digest.
  pool->release();
  for (TestConnection* waiting : {&first, &second}) {
    EXPECT_EQ(json::parse(waiting->read_reply().body)["adapter_sha256"], sha256_hex("my adapter"));
  }
}

TEST_F(StatusTest, RecordsALocalCallerItselfAndLeavesAWebsiteToTheGuard) {
  get_status();
  // The 0x80 byte makes the Origin unreadable, and it must be logged the same way as a missing
  // one.
  get_status("http://localhost\x80");  // unreadable: no origin
  const HttpReply website = get_status(kDev);
  EXPECT_EQ(website.header("access-control-allow-origin"), kDev);

  const auto log = core_->activity_log.get();
  ASSERT_EQ(log.size(), 3u);
  // The log is read in reverse, so its newest entry is log[0]. That entry is the website request
  // with kDev.
  const std::vector<std::string> origins = {log[2].origin, log[1].origin, log[0].origin};
  EXPECT_EQ(origins, (std::vector<std::string>{"(no origin)", "(no origin)", kDev}));
  for (const auto& entry : log) {
    EXPECT_EQ(entry.path, "/v1/status");
    EXPECT_EQ(entry.status, 200u);
  }
  // All three requests count as status requests, whatever their Origin.
  EXPECT_EQ(core_->request_counts.get(), (core::RequestCounts{.status = 3}));
}

}  // namespace
}  // namespace tessarin::testing
