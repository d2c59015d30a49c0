/*
 * Exercises start-up on a temp config home and a shell double. align_start_with_os is checked
 * against a real autostart folder, row by row: each row sets the starting registration, asks for a
 * wish and expects the resulting state. setup_app is driven through SetupInputs whose folder
 * resolvers point into a temp folder and whose start-up task only records the Core, so no task
 * runs. The tray and second-instance callbacks are checked by the shell calls they make.
 */
#include <gtest/gtest.h>

#include "app/core_tasks.h"
#include "app/setup.h"
#include "base/async/runtime.h"
#include "fake_shell.h"
#include "support/temp_dir.h"

namespace tessarin::app {
namespace {

using testing::ScopedConfigHome;

// The registration against a real autostart folder under a temp XDG_CONFIG_HOME.
struct AlignCase {
  const char* registration;  // "on", "off" or "error" (the folder is a file, so it cannot be read)
  bool start_with_os;
  const char* after;         // "on", "off" or "error"
};

// Lets gtest print a row readably in failure messages.
void PrintTo(const AlignCase& c, std::ostream* os) { *os << c.registration << (c.start_with_os ? " wanted" : " unwanted"); }


// state() folds the Result<bool> of is_enabled into the same three words the table uses.
class AlignStartWithOsTest : public ::testing::TestWithParam<AlignCase> {
 protected:
  std::string state() {
    auto enabled = shell_.start_with_os().is_enabled();
    return !enabled ? "error" : *enabled ? "on" : "off";
  }

  testing::TempDir dir_;
  ScopedConfigHome home_{dir_.path()};
  // A program path with a space, so the written entry must quote it.
  testing::FakeShell shell_{"/opt/tessarin app/tessarin-desktop"};
};

TEST_P(AlignStartWithOsTest, FollowsTheTable) {
  const auto& c = GetParam();
  const auto& registration = shell_.start_with_os();
  // Sets up the starting state: enable for "on", a file in place of the folder for "error",
  // nothing for "off".
  if (std::string_view(c.registration) == "on") {
    ASSERT_TRUE(registration.enable().has_value());
  }
  if (std::string_view(c.registration) == "error") testing::write_file(dir_ / "autostart", "not a folder");
  // Checks the starting state before aligning, so a wrong setup cannot pass as a result.
  ASSERT_EQ(state(), c.registration);

  align_start_with_os(registration, c.start_with_os);
  EXPECT_EQ(state(), c.after);
  if (state() == "on") {  // the entry quotes the program's path
    // The entry file name and its exact contents, including the quoted path and the autostart
    // argument.
    EXPECT_EQ(testing::read_file(dir_ / "autostart/app.tessarin.desktop.desktop"),
              "[Desktop Entry]\nType=Application\nName=Tessarin\n"
              "Exec=\"/opt/tessarin app/tessarin-desktop\" \"--autostart\"\n"
              "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  }
}

// The error rows: switching on fails as well (the folder is a file), and start-up goes on.
INSTANTIATE_TEST_SUITE_P(Table, AlignStartWithOsTest,
                         ::testing::Values(AlignCase{"on", true, "on"}, AlignCase{"on", false, "off"},
                                           AlignCase{"off", true, "on"}, AlignCase{"off", false, "off"},
                                           AlignCase{"error", true, "error"},
                                           AlignCase{"error", false, "error"}),
                         [](const auto& param_info) {
                           // Names such as "on_wanted". Each registration appears once with each
                           // wish, so the names are unique.
                           return std::string(param_info.param.registration) + (param_info.param.start_with_os ? "_wanted" : "_unwanted");
                         });

class SetupAppTest : public ::testing::Test {
 protected:
  // Builds fresh inputs each call, so a test can change one field and keep the rest.
  SetupInputs inputs() {
    return SetupInputs{.shell = shell_,
                       .state = state_,
                       .executor = runtime_.executor(),
                       .blocking = runtime_.blocking_executor(),
                       .context = &context_,
                       .resolve_data_dir = [this]() -> Result<std::filesystem::path> { return dir_ / "data"; },
                       .resolve_resource_dir = [this]() -> Result<std::filesystem::path> { return dir_ / "app"; },
                       .start_startup_task = [this](std::shared_ptr<core::Core> core) {
                         // Only records the Core; the start-up work itself never runs in these
                         // tests.
                         started_.push_back(std::move(core));
                       }};
  }

  // First, so it goes last: the Cores' tasks wait on it until they are gone.
  Runtime runtime_{4, 2};
  std::vector<std::shared_ptr<core::Core>> started_;
  testing::TempDir dir_;
  ScopedConfigHome home_{dir_ / "config"};
  // Version and a 4 by 4 icon of 4*4*4 RGBA bytes, all 255.
  AppContext context_ = [] {
    AppContext context;
    context.version = "0.3.1";
    context.default_icon = platform::RgbaImage{std::vector<uint8_t>(4 * 4 * 4, 255), 4, 4};
    return context;
  }();
  std::shared_ptr<testing::FakeShell> shell_ = std::make_shared<testing::FakeShell>();
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
};

TEST_F(SetupAppTest, FirstStartMakesTheCoreRegistersTheStateAndBuildsTheTray) {
  ASSERT_TRUE(shell_->start_with_os().enable().has_value());
  ASSERT_TRUE(setup_app(inputs()).has_value());

  auto core = state_->core();
  ASSERT_NE(core, nullptr);
  EXPECT_NE(state_->bench(), nullptr);
  EXPECT_EQ(core->app_version, "0.3.1");
  // The llama folder is taken from the resource folder, not the data folder.
  EXPECT_EQ(core->paths.llama_dir, dir_ / "app/llama");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "data/config.json"));
  // start_with_os defaults to false: the registration found on is switched off.
  EXPECT_EQ(shell_->start_with_os().is_enabled(), Result<bool>(false));

  const auto tray = shell_->tray();
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->id, "main");
  // The tooltip names the default model, since no config existed.
  EXPECT_EQ(tray->tooltip, "Tessarin: Vexil 1.1");
  ASSERT_EQ(tray->items.size(), 2u);
  EXPECT_EQ(std::make_pair(tray->items[0].id, tray->items[0].text), std::make_pair(std::string("open"), std::string("Open Tessarin")));
  EXPECT_EQ(std::make_pair(tray->items[1].id, tray->items[1].text), std::make_pair(std::string("quit"), std::string("Quit")));
  // The tray icon is the context's 4-pixel-wide icon.
  EXPECT_EQ(tray->icon.width, 4);

  // The start-up task was handed this same Core, exactly once.
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0], core);

  // The Core's events reach the shell.
  core->events("changed", nlohmann::json::object());
  // One event emitted by the Core reaches the shell as one emit.
  EXPECT_EQ(shell_->count("emit"), 1);
}

TEST_F(SetupAppTest, TheTooltipNamesTheSelectedModelOrTheFirstOne) {
  const std::pair<const char*, const char*> table[] = {
      {"vexil-1.0", "Tessarin: Vexil 1.0"}, {"vexil-1.1", "Tessarin: Vexil 1.1"}, {"vexil-9", "Tessarin: Vexil 1.1"}};
  // The last row shows an unknown model falling back to the first model's name.
  for (const auto& [model, tooltip] : table) {
    testing::TempDir dir;
    testing::write_file(dir / "config.json", std::string(R"({"schema": 3, "settings": {"model": ")") + model + "\"}}");
    auto in = inputs();
    // Each row gets its own data folder with the config at its root, and its own shell, so the
    // rows do not share a tray.
    in.resolve_data_dir = [&dir]() -> Result<std::filesystem::path> { return dir.path(); };
    auto shell = std::make_shared<testing::FakeShell>();
    in.shell = shell;
    ASSERT_TRUE(setup_app(in).has_value());
    EXPECT_EQ(shell->tray()->tooltip, tooltip) << model;
  }
}

TEST_F(SetupAppTest, StartWithOsOnSwitchesTheRegistrationOn) {
  testing::write_file(dir_ / "data/config.json", R"({"schema": 3, "settings": {"start_with_os": true}})");
  ASSERT_TRUE(setup_app(inputs()).has_value());
  EXPECT_EQ(shell_->start_with_os().is_enabled(), Result<bool>(true));
}

TEST_F(SetupAppTest, FailuresStopStartUp) {
  auto no_data = inputs();
  no_data.resolve_data_dir = []() -> Result<std::filesystem::path> { return fail("no data folder"); };
  // The resolver's error comes back unchanged and no Core is registered.
  EXPECT_EQ(setup_app(no_data), Result<void>(fail("no data folder")));
  EXPECT_EQ(state_->core(), nullptr);
  EXPECT_TRUE(started_.empty());

  auto no_resources = inputs();
  no_resources.resolve_resource_dir = []() -> Result<std::filesystem::path> { return fail("no program folder"); };
  EXPECT_EQ(setup_app(no_resources), Result<void>(fail("no program folder")));

  // Without a default icon, setup fails with "window icon" before any tray exists.
  context_.default_icon.reset();
  EXPECT_EQ(setup_app(inputs()), Result<void>(fail("window icon")));
  EXPECT_FALSE(shell_->tray().has_value());

  // A 1 by 1 icon of 4 bytes passes the icon step, so the tray's own failure is what comes back.
  context_.default_icon = platform::RgbaImage{std::vector<uint8_t>(4, 0), 1, 1};
  shell_->fail_tray_with("tray icon: no indicator");
  EXPECT_EQ(setup_app(inputs()), Result<void>(fail("tray icon: no indicator")));
}

TEST(TrayAndLaunchCallbacks, OpenShowsQuitExitsWithZeroOthersDoNothing) {
  testing::FakeShell shell;
  on_tray_menu_item(shell, "open");
  // Item ids are matched case-sensitively: "Open" and "other" make no call.
  on_tray_menu_item(shell, "Open");
  on_tray_menu_item(shell, "other");
  on_second_instance(shell);
  on_tray_menu_item(shell, "quit");
  const auto calls = shell.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].what, "show");
  EXPECT_EQ(calls[1].what, "show");
  // Three calls in all: two shows and an exit whose name is "0".
  EXPECT_EQ(calls[2].what + calls[2].name, "exit0");
}

}  // namespace
}  // namespace tessarin::app
