// The model switch on a real Core: what it saves, which events it sends in which order, and when it
// restarts the model server. No server build is installed, so an attempted restart shows as the error
// "llama-server was not found in the app's files" in the status.
#include "core/model_switch.h"

#include <gtest/gtest.h>

#include "base/async/runtime.h"
#include "base/hash.h"
#include "core/core.h"
#include "core/model_selection.h"
#include "models/manifest_loader.h"
#include "models/marker.h"
#include "runtime/model_server.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"
#include "support/verified_base.h"

namespace tessarin::core {
namespace {

const std::string kNotFound = "llama-server was not found in the app's files";
const runtime::RuntimeStatus kEarlierError = runtime::ServerError{"earlier failure"};

class ModelSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override { make_core(dir_.path()); }
  void make_core(const std::filesystem::path& root) {
    core_ = create_core({"1.2.3", root / "data", root / "llama", root, sink_.sink(), runtime_.executor()});
  }

  void verify_base() { testing::offer_verified_base(*core_, "base"); }

  bool switch_to(std::string_view id) {
    return block_on(runtime_.executor(), apply_model_switch(core_, *models::adapter_by_id(id)));
  }

  std::vector<testing::RecordingSink::Event> switch_events() const {
    std::vector<testing::RecordingSink::Event> found;
    for (const auto& event : sink_.events()) {
      if (event.name == "model-switched" || (event.name == "changed" && found.empty())) found.push_back(event);
    }
    return found;
  }

  testing::TempDir dir_;
  testing::RecordingSink sink_;
  Runtime runtime_{2, 1};
  std::shared_ptr<Core> core_;
};

TEST_F(ModelSwitchTest, WithTheServerStoppedOnlyTheSelectionChanges) {
  // Any save would fail here and say so: the model already selected is not saved again.
  std::filesystem::create_directories(dir_ / "data" / "config.json.tmp");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(switch_to("vexil-1.1"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(switch_events().size(), 1u);
  std::filesystem::remove(dir_ / "data" / "config.json.tmp");

  sink_.clear();
  EXPECT_TRUE(switch_to("vexil-1.0"));
  const auto events = switch_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "changed");
  EXPECT_EQ(events[1].name, "model-switched");
  EXPECT_EQ(events[1].payload, (nlohmann::json{{"id", "vexil-1.0"}, {"name", "Vexil 1.0"}}));
  EXPECT_NE(testing::read_file(dir_ / "data" / "config.json").find("\"vexil-1.0\""), std::string::npos);
  EXPECT_EQ(selected_profile(*core_).id, "vexil-1.0");
  EXPECT_EQ(read_runtime_status(*core_), runtime::RuntimeStatus(runtime::ServerStopped{}));
}

TEST_F(ModelSwitchTest, AFailedSaveStillSwitches) {
  std::filesystem::create_directories(dir_ / "data" / "config.json.tmp");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(switch_to("vexil-1.0"));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("could not save config: "), std::string::npos);
  EXPECT_EQ(config_snapshot(*core_).settings.model, "vexil-1.0");
}

// A server in the error state counts as running. A restart needs the licence and a verified base model.
TEST_F(ModelSwitchTest, RestartsARunningServerOnlyWhenItsModelWouldChange) {
  struct Case {
    const char* name;
    bool licence;
    bool base;
    std::string to;
    bool running_differs;  // a running model is recorded that the settings no longer give
    bool changed;
    runtime::RuntimeStatus after;
  };
  const Case cases[] = {
      {"another model", true, true, "vexil-1.0", false, true, runtime::ServerError{kNotFound}},
      {"the same model", true, true, "vexil-1.1", false, false, kEarlierError},
      {"the same model, but the running one differs", true, true, "vexil-1.1", true, false,
       runtime::ServerError{kNotFound}},
      {"no licence", false, true, "vexil-1.0", false, true, kEarlierError},
      {"no verified base model", true, false, "vexil-1.0", false, true, kEarlierError},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_core(dir_ / std::to_string(n++));
    if (c.base) verify_base();
    update_config(*core_, [&](Config& config) {
      config.license_accepted = c.licence ? std::optional<uint64_t>(1) : std::nullopt;
    });
    ModelDescriptor running = settings_model_descriptor(*core_);
    if (c.running_differs) running.adapter_sha256 = std::string(64, '0');
    core_->running_model.with([&](std::optional<ModelDescriptor>& slot) { slot = running; });
    runtime::set_runtime_status(*core_->model_server, kEarlierError);
    sink_.clear();

    EXPECT_EQ(switch_to(c.to), c.changed);
    EXPECT_EQ(read_runtime_status(*core_), c.after);
    EXPECT_EQ(switch_events().size(), c.changed ? 2u : 1u);
  }
}

}  // namespace
}  // namespace tessarin::core
