// The start-up task seen from outside: a Core whose model list comes from a local HTTPS server, model
// files in its models folder, and the fake llama.cpp server as the model server's only build. Every
// event records what could be seen at that moment (the bridge's port, the list requests, the markers on
// disk, the launches of the fake and the published status), so the order of the steps shows.
#include "bridge/startup.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/hash.h"
#include "core/core.h"
#include "core/model_selection.h"
#include "fakes/https_test_server.h"
#include "http_client.h"
#include "models/marker.h"
#include "runtime/fake_llama.h"
#include "support/process_probe.h"
#include "support/temp_dir.h"
#include "support/json_lines.h"

namespace tessarin::bridge {
namespace {

using json = nlohmann::json;
using testing::HttpsTestServer;

const std::string kBase = "base model bytes";
const std::string kUpdate = "adapter update bytes";

// What the page or a website could have seen when an event arrived.
struct Seen {
  bool bridge_bound = false;
  size_t list_requests = 0;
  bool base_marker = false;
  bool update_marker = false;
  size_t launches = 0;
  std::string server;  // the published status' state

  friend bool operator==(const Seen&, const Seen&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{bound " << s.bridge_bound << ", list requests " << s.list_requests << ", base marker "
               << s.base_marker << ", update marker " << s.update_marker << ", launches " << s.launches
               << ", server " << s.server << "}";
  }
};

enum class BaseOnDisk { kNone, kVerified, kUnproven, kDamaged };

class StartupTest : public ::testing::Test {
 public:
  StartupTest() {
    core_ = core::create_core({"1.2.3", dir_ / "data", fake_.llama_dir(), dir_ / "app",
                               [this](std::string_view name, const json&) { record(name); },
                               runtime_.executor()});
    core_->http_client = core_->http_client->with_ca_file_for_testing(list_server_.ca_file());
    std::lock_guard lock(mutex_);
    observed_core_ = core_.get();
  }
  ~StartupTest() override {
    std::shared_ptr<runtime::ModelServer> server = core_->model_server;
    block_on(runtime_.executor(), runtime::stop_server(std::move(server), options_.server));
    std::lock_guard lock(mutex_);
    observed_core_ = nullptr;
  }

  // The list names a downloadable base model and a downloadable update of the 1.1 adapter, after it.
  void serve_list() {
    json list = {{"schema", 1}, {"updated", "today"}, {"files", json::array()}};
    list["files"].push_back({{"id", "base"}, {"name", "Base"}, {"file", "base.gguf"},
                             {"url", "https://h/base.gguf"}, {"sha256", sha256_hex(kBase)}, {"size", kBase.size()}});
    list["files"].push_back({{"id", "adapter-1.1"}, {"name", "Update"}, {"file", "update.gguf"},
                             {"url", "https://h/update.gguf"}, {"sha256", sha256_hex(kUpdate)},
                             {"size", kUpdate.size()}});
    HttpsTestServer::Response response;
    response.body = list.dump();
    list_server_.respond("/models.json", std::move(response));
    core::update_config(*core_, [&](core::Config& config) { config.settings.manifest_url = list_server_.url("/models.json"); });
  }

  void place_base(BaseOnDisk base) {
    const auto path = core_->paths.models_dir / "base.gguf";
    if (base == BaseOnDisk::kNone) return;
    if (base == BaseOnDisk::kVerified) {
      // Wrong bytes behind a current marker: hashing them would delete the file, so a start shows that
      // the marker was trusted.
      testing::write_file(path, std::string(kBase.size(), 'x'));
      ASSERT_TRUE(models::write_marker_file(models::marker_path(path),
                                            {sha256_hex(kBase), kBase.size(), models::file_mtime_secs(path)}));
      return;
    }
    testing::write_file(path, base == BaseOnDisk::kUnproven ? kBase : std::string(kBase.size(), 'x'));
  }

  void accept_licence() {
    core::update_config(*core_, [](core::Config& config) { config.license_accepted = 1'700'000'000; });
  }

  StartupOptions options_for_tests() {
    StartupOptions options = options_;
    options.bridge.first_port = 0;
    options.bridge.last_port = 0;
    return options;
  }

  void run_startup_to_its_end(StartupOptions options) {
    block_on(runtime_.executor(), run_startup(core_, runtime_.blocking_executor(), std::move(options)));
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::string server_state() const {
    return runtime::runtime_status_json(core::read_runtime_status(*core_))["state"].get<std::string>();
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(core_->paths.models_dir / name); }

  runtime::FakeLlama fake_;
  testing::TempDir dir_;
  HttpsTestServer list_server_{dir_.path()};

 private:
  // Before the runtime, so that they outlive every event its threads may still send.
  mutable std::mutex mutex_;
  const core::Core* observed_core_ = nullptr;
  std::vector<Seen> seen_;

 protected:
  Runtime runtime_{2, 1};
  std::shared_ptr<core::Core> core_;
  StartupOptions options_ = [] {
    StartupOptions options;
    options.server.supervisor.timings = runtime::fast_timings();
    return options;
  }();

 private:
  // Events arrive on the runtime's threads, with no Core lock held.
  void record(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (observed_core_ == nullptr || name != "changed") return;
    const core::Core& core = *observed_core_;
    seen_.push_back({core::bridge_port(core).has_value(), list_server_.requests().size(),
                     std::filesystem::exists(models::marker_path(core.paths.models_dir / "base.gguf")),
                     std::filesystem::exists(models::marker_path(core.paths.models_dir / "update.gguf")),
                     launches(),
                     runtime::runtime_status_json(core::read_runtime_status(core))["state"].get<std::string>()});
  }
  size_t launches() const {
    return testing::read_json_lines(fake_.llama_dir() / "cpu" / "launches.jsonl").size();
  }
};

TEST_F(StartupTest, StartsTheModelServerLastWithTheLicenceAcceptedAndAVerifiedBase) {
  fake_.install("cpu");
  serve_list();
  place_base(BaseOnDisk::kVerified);
  testing::write_file(core_->paths.models_dir / "update.gguf", kUpdate);  // present, never proven
  accept_licence();

  run_startup_to_its_end(options_for_tests());

  // The bridge, then the list, then the update hashed, and only then the model server, whose status
  // changes each come as one more event.
  ASSERT_TRUE(testing::eventually([&] { return server_state() == "ready"; }));
  ASSERT_TRUE(testing::eventually([&] { return !seen().empty() && seen().back().server == "ready"; }));
  const std::vector<Seen> events = seen();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0], (Seen{true, 0, true, false, 0, "stopped"}));
  EXPECT_EQ(events[1], (Seen{true, 1, true, false, 0, "stopped"}));
  EXPECT_EQ(events[2], (Seen{true, 1, true, true, 0, "stopped"}));
  EXPECT_EQ(events.back(), (Seen{true, 1, true, true, 1, "ready"}));
  EXPECT_EQ(fake_.launches("cpu").size(), 1u);
  EXPECT_EQ(testing::read_file(core_->paths.models_dir / "base.gguf"), std::string(kBase.size(), 'x'));

  // A website meanwhile finds the app on the bridge, with the server ready.
  const uint16_t port = *core::bridge_port(*core_);
  const auto reply = testing::send_one(
      port, testing::request_text("GET", "/v1/status", "127.0.0.1:" + std::to_string(port), std::nullopt));
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(json::parse(reply.body)["ready"], true);
}

struct OutcomeCase {
  const char* name;
  BaseOnDisk base;
  bool licence;
  bool base_marker_after;  // at the third event
  bool base_file_after;
  bool starts;
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class StartupOutcomeTest : public StartupTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(StartupOutcomeTest, VerifiesThenStartsOnlyWhenAllowed) {
  const OutcomeCase& c = GetParam();
  fake_.install("cpu");
  serve_list();
  place_base(c.base);
  if (c.licence) accept_licence();
  const bool marker_before = c.base == BaseOnDisk::kVerified;

  run_startup_to_its_end(options_for_tests());

  const std::vector<Seen> events = seen();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], (Seen{true, 0, marker_before, false, 0, "stopped"}));
  EXPECT_EQ(events[1], (Seen{true, 1, marker_before, false, 0, "stopped"}));
  EXPECT_EQ(events[2], (Seen{true, 1, c.base_marker_after, false, 0, "stopped"}));
  EXPECT_EQ(exists("base.gguf"), c.base_file_after);
  if (c.starts) {
    EXPECT_TRUE(testing::eventually([&] { return server_state() == "ready"; }));
    EXPECT_EQ(fake_.launches("cpu").size(), 1u);
  } else {
    // run_startup has ended: a start would have published by now.
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(server_state(), "stopped");
    EXPECT_TRUE(fake_.launches("cpu").empty());
  }
}

const OutcomeCase kOutcomeCases[] = {
    {"FirstRunWithoutFiles", BaseOnDisk::kNone, true, false, false, false},
    {"AnUnprovenGoodBaseIsHashedOnceThenStarts", BaseOnDisk::kUnproven, true, true, true, true},
    {"ADamagedBaseIsDeletedAndNothingStarts", BaseOnDisk::kDamaged, true, false, false, false},
    {"NoLicenceNoStart", BaseOnDisk::kVerified, false, true, true, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, StartupOutcomeTest, ::testing::ValuesIn(kOutcomeCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(StartupTest, GoesOnWithoutTheBridgeWhenNoPortIsFree) {
  fake_.install("cpu");
  serve_list();
  place_base(BaseOnDisk::kVerified);
  accept_licence();
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor held(io, {boost::asio::ip::address_v4::loopback(), 0});
  StartupOptions options = options_;
  options.bridge.first_port = options.bridge.last_port = held.local_endpoint().port();

  ::testing::internal::CaptureStderr();
  run_startup_to_its_end(std::move(options));
  const std::string written = ::testing::internal::GetCapturedStderr();

  const std::string port = std::to_string(held.local_endpoint().port());
  EXPECT_NE(written.find("bridge: no free port in " + port + "..=" + port + ": "), std::string::npos) << written;
  const std::vector<Seen> events = seen();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], (Seen{false, 1, true, false, 0, "stopped"}));  // the list's, the bridge's is missing
  EXPECT_EQ(events[1], (Seen{false, 1, true, false, 0, "stopped"}));
  EXPECT_TRUE(testing::eventually([&] { return server_state() == "ready"; }));
}

}  // namespace
}  // namespace tessarin::bridge
