// The Core's ties to its model server record: the launch-failure hook and the "changed" forwarder, and
// that neither keeps the Core alive.
#include "core/server_link.h"

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/config_file.h"
#include "core/core.h"
#include "runtime/model_server.h"
#include "support/core_executor.h"
#include "support/process_probe.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace tessarin::core {
namespace {

namespace asio = boost::asio;
using testing::eventually;

class ServerLinkTest : public ::testing::Test {
 protected:
  std::shared_ptr<Core> create() {
    return create_core(
        {"1.2.3", dir_ / "data", dir_ / "llama", dir_.path(), sink_.sink(), testing::core_executor()});
  }
  std::filesystem::path config_path() const { return dir_ / "data" / "config.json"; }

  testing::TempDir dir_;
  testing::RecordingSink sink_;
};

TEST_F(ServerLinkTest, OnlyAFailedVulkanBuildIsMarkedAndSaved) {
  auto core = create();
  const std::string before = testing::read_file(config_path());
  for (const char* variant : {"cpu", "metal", "Vulkan", "vulkan "}) {
    runtime::report_launch_failure(*core->model_server, variant);
    EXPECT_FALSE(config_snapshot(*core).vulkan_failed) << variant;
  }
  EXPECT_EQ(testing::read_file(config_path()), before);

  runtime::report_launch_failure(*core->model_server, "vulkan");
  EXPECT_TRUE(config_snapshot(*core).vulkan_failed);
  // Saved by a task of its own: the hook may run on the bridge's thread, which never waits for the disk.
  EXPECT_TRUE(eventually([&] { return read_config(testing::read_file(config_path())) == config_snapshot(*core); }));
  EXPECT_TRUE(sink_.events().empty());  // the status changes that follow a failure say "changed"
}

TEST_F(ServerLinkTest, EveryStatusChangeBecomesAChangedEvent) {
  auto core = create();
  set_runtime_status(*core->model_server, runtime::ServerStarting{"cpu"});
  ASSERT_TRUE(eventually([&] { return sink_.events().size() == 1; }));
  EXPECT_EQ(sink_.events()[0].name, "changed");
  EXPECT_EQ(sink_.events()[0].payload, nlohmann::json::object());

  // Quick publications may merge, but the last one is never left without an event.
  set_runtime_status(*core->model_server, runtime::ServerReady{"cpu", 1, false});
  set_runtime_status(*core->model_server, runtime::ServerError{"x"});
  set_runtime_status(*core->model_server, runtime::ServerStopped{});
  ASSERT_TRUE(eventually([&] { return sink_.events().size() >= 2; }));
  for (const auto& event : sink_.events()) EXPECT_EQ(event.name, "changed");
}

TEST_F(ServerLinkTest, TheHookAndTheForwarderDoNotKeepTheCoreAlive) {
  auto core = create();
  const std::weak_ptr<Core> weak = core;
  const std::weak_ptr<runtime::ModelServer> record = core->model_server;
  core.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(record.expired());
}

// The forwarder ends when the Core is gone: at once when the record went with it (the channel closes),
// and at the next publication when a supervisor still holds the record.
TEST_F(ServerLinkTest, TheForwarderEndsOnceTheCoreIsGone) {
  for (const bool record_kept : {false, true}) {
    SCOPED_TRACE(record_kept ? "record kept by a supervisor" : "record released with the Core");
    auto core = create();
    std::shared_ptr<runtime::ModelServer> supervisor_reference;
    if (record_kept) supervisor_reference = core->model_server;
    auto done = asio::co_spawn(testing::core_executor(),
                               forward_runtime_changes(core, core->model_server->status.subscribe()),
                               asio::use_future);
    core.reset();
    if (supervisor_reference) {
      EXPECT_EQ(done.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
      set_runtime_status(*supervisor_reference, runtime::ServerStopped{});
    }
    ASSERT_EQ(done.wait_for(testing::kPatience), std::future_status::ready);
    done.get();
  }
  EXPECT_TRUE(sink_.events().empty());
}

}  // namespace
}  // namespace tessarin::core
