// get_state, accept_license and save_settings through the page's entry, on a real Core with the fake
// model server installed where the real one goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/commands.h"
#include "commands_fixture.h"
#include "core/request_recorder.h"

namespace tessarin::app {
namespace {

using nlohmann::json;
using testing::CommandsFixture;

// Fixture for the settings tests; save() always sends a full settings object so each case changes
// only the keys it names.
class SettingsCommandsTest : public CommandsFixture {
 protected:
  // A save of the page's ten keys (no model), `changes` laid over the defaults.
  json save(const json& changes) {
    // The ten keys with their default values. The model is left out so a save never sends one.
    json settings = {{"manifest_url", ""}, {"adapter_path", ""}, {"runtime", "auto"},      {"gpu_layers", ""},
                     {"threads", 0},       {"ctx_size", 4096},   {"json_grammar", true},   {"show_requests", false},
                     {"start_minimized", false}, {"start_with_os", false}};
    // update() replaces top-level keys only. A non-object argument leaves the defaults as they
    // are.
    if (changes.is_object()) settings.update(changes);
    // Returns the command's answer, which carries the stored "settings" the tests compare against.
    return call_ok("save_settings", json{{"settings", settings}}.dump());
  }
};

// Both calls are started before either is awaited. The second carries an argument nobody reads,
// which must not change the answer.
TEST_F(SettingsCommandsTest, GetStateAnswersTheWholeSnapshotToEveryCall) {
  make_core();
  auto first = start_call(program_commands(), "get_state");
  auto second = start_call(program_commands(), "get_state", R"({"unused": 1})");
  for (auto* answer : {&first, &second}) {
    const auto state = wait(std::move(*answer));
    ASSERT_TRUE(state.has_value());
    // The snapshot has 24 top-level members on a fresh Core.
    EXPECT_EQ(state->size(), 24u);
    EXPECT_EQ((*state)["license_accepted"], false);
    EXPECT_EQ((*state)["runtime"]["state"], "stopped");
  }
}

TEST_F(SettingsCommandsTest, AcceptingTheLicenceStartsTheServerOnlyWithAVerifiedBaseModel) {
  make_core();
  install_fake_server();
  EXPECT_EQ(call_ok("accept_license"), nullptr);
  // value_or(0) turns a missing value into 0, so the GT check also fails when nothing was stored.
  const uint64_t first = stored_config().license_accepted.value_or(0);
  EXPECT_GT(first, 1'700'000'000u);
  // Exactly one event, and the server is not started because no verified base model is on offer
  // yet.
  EXPECT_EQ(events(), std::vector<std::string>{"changed"});
  EXPECT_EQ(starts(), 0u);
  EXPECT_EQ(call_ok("get_state")["license_accepted"], true);

  testing::offer_verified_base(core());
  core().config.with([](core::Config& config) { config.license_accepted = 1; });
  EXPECT_EQ(call_ok("accept_license"), nullptr);
  EXPECT_GE(stored_config().license_accepted.value_or(0), first);  // an earlier time is replaced
  // With the licence accepted and a verified base present, the accept starts the server.
  EXPECT_EQ(starts(), 1u);
  ASSERT_TRUE(becomes_ready());
  // Once more: the running server is stopped and started again.
  EXPECT_EQ(call_ok("accept_license"), nullptr);
  EXPECT_EQ(starts(), 2u);
  // starts() counts start requests and launches() counts processes. The second launch can follow a
  // moment after the second start.
  EXPECT_TRUE(testing::eventually([&] { return launches() == 2; }));
  ASSERT_TRUE(becomes_ready());
  EXPECT_EQ(runtime_state(), "ready");
}

// Cases cover these rules. ctx_size is clamped to 1024..32768 and threads is capped at 256.
// gpu_layers is trimmed of Unicode white space, "all" and "auto" are lower-cased, and digits with
// at most one leading + are kept as typed up to 4294967295. Anything else becomes empty. URLs and
// paths are trimmed too.
TEST_F(SettingsCommandsTest, StoresTheSettingsAsTheRulesSay) {
  make_core();
  struct Case {
    json given;
    json stored;  // the members of the stored settings to compare
  };
  const Case cases[] = {
      {{{"ctx_size", 100}}, {{"ctx_size", 1024}}},
      {{{"ctx_size", 100000}}, {{"ctx_size", 32768}}},
      {{{"ctx_size", 20000}}, {{"ctx_size", 20000}}},
      {{{"threads", 1000}}, {{"threads", 256}}},
      {{{"threads", 0}}, {{"threads", 0}}},
      {{{"threads", 256}}, {{"threads", 256}}},
      {{{"gpu_layers", " \u00a0All\t"}}, {{"gpu_layers", "all"}}},
      {{{"gpu_layers", "AUTO"}}, {{"gpu_layers", "auto"}}},
      {{{"gpu_layers", "99"}}, {{"gpu_layers", "99"}}},
      {{{"gpu_layers", "+5"}}, {{"gpu_layers", "+5"}}},
      {{{"gpu_layers", "007"}}, {{"gpu_layers", "007"}}},
      {{{"gpu_layers", "4294967295"}}, {{"gpu_layers", "4294967295"}}},
      {{{"gpu_layers", "4294967296"}}, {{"gpu_layers", ""}}},
      {{{"gpu_layers", "-1"}}, {{"gpu_layers", ""}}},
      {{{"gpu_layers", "1.5"}}, {{"gpu_layers", ""}}},
      {{{"gpu_layers", "5x"}}, {{"gpu_layers", ""}}},
      {{{"gpu_layers", "+"}}, {{"gpu_layers", ""}}},
      {{{"gpu_layers", "++5"}}, {{"gpu_layers", ""}}},
      {{{"gpu_layers", "\u200b5"}}, {{"gpu_layers", ""}}},  // a zero-width space is no white space
      {{{"manifest_url", "  https://example.com/m.json\n"}}, {{"manifest_url", "https://example.com/m.json"}}},
      {{{"adapter_path", "\u3000/tmp/a.gguf "}}, {{"adapter_path", "/tmp/a.gguf"}}},
      {{{"runtime", "cpu"}, {"json_grammar", false}, {"start_minimized", true}},
       {{"runtime", "cpu"}, {"json_grammar", false}, {"start_minimized", true}}},
      // The model never comes from the page.
      {{{"model", "vexil-1.0"}}, {{"model", "vexil-1.1"}}},
  };
  // Each case is saved over the defaults, so the cases do not depend on one another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.dump());
    const json answer = save(c.given);
    // Checks both the file on disk and the answer, for only the members the case names.
    const json stored = core::settings_to_json<json>(stored_config().settings);
    for (const auto& [key, value] : c.stored.items()) {
      EXPECT_EQ(stored[key], value) << key;
      EXPECT_EQ(answer["settings"][key], value) << key;
    }
  }
}

TEST_F(SettingsCommandsTest, AMissingKeyTakesTheDefaultAndAWrongOneIsRefused) {
  // The stored file starts with non-default threads, ctx_size and json_grammar.
  make_core(R"({"schema": 3, "settings": {"threads": 8, "ctx_size": 8192, "json_grammar": false}})");
  core::Settings defaults_but_threads;
  defaults_but_threads.threads = 4;
  // Keys missing from a save take the defaults, not the earlier stored values: only threads
  // differs from a default Settings.
  EXPECT_EQ(call_ok("save_settings", R"({"settings": {"threads": 4}})")["settings"],
            core::settings_to_json<json>(defaults_but_threads));

  struct Case {
    std::string args;
    std::string refusal;
  };
  // Refusals include 4096.0 (a float, though whole), the string "4" (type, not value) and "gpu",
  // which is not an accepted runtime.
  const Case cases[] = {
      {"{}", "save_settings: missing argument settings"},
      {R"({"settings": 5})", "invalid argument settings for command save_settings: settings: expected an object or an array"},
      {R"({"settings": {"threads": -1}})",
       "invalid argument settings for command save_settings: settings.threads: expected a whole number from 0 to 4294967295"},
      {R"({"settings": {"ctx_size": 4294967296}})",
       "invalid argument settings for command save_settings: settings.ctx_size: expected a whole number from 0 to 4294967295"},
      {R"({"settings": {"ctx_size": 4096.0}})",
       "invalid argument settings for command save_settings: settings.ctx_size: expected a whole number from 0 to 4294967295"},
      {R"({"settings": {"threads": "4"}})",
       "invalid argument settings for command save_settings: settings.threads: expected a whole number from 0 to 4294967295"},
      {R"({"settings": {"runtime": "gpu"}})",
       "invalid argument settings for command save_settings: settings.runtime: expected \"auto\", \"vulkan\" or \"cpu\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("save_settings", c.args), CommandAnswer(fail(c.refusal))) << c.args;
  }
  // A duplicate key makes the arguments unparsable, so the refusal comes from the JSON reading and
  // not from the settings rules.
  const auto twice = call("save_settings", R"({"settings": {"threads": 1, "threads": 2}})");
  ASSERT_FALSE(twice.has_value());
  EXPECT_TRUE(twice.error().message.starts_with("save_settings: the arguments are not valid JSON: "))
      << twice.error().message;
  // Still the 4 from the first save: no refused call stored anything.
  EXPECT_EQ(stored_config().settings.threads, 4u);  // nothing changed
}

// Which saves start the model server: only a change of what shapes it, and only when it may start.
TEST_F(SettingsCommandsTest, OnlySettingsThatShapeTheServerStartItAgain) {
  // Each case that starts repeats the earlier server keys and adds one more. Since save() lays
  // changes over the defaults, only the newly added key differs from the previous save.
  struct Case {
    const char* what;
    json changes;
    bool starts;
  };
  const Case cases[] = {
      {"json_grammar", {{"json_grammar", false}}, false},
      {"show_requests", {{"show_requests", true}}, false},
      {"start_minimized", {{"start_minimized", true}}, false},
      {"manifest_url", {{"manifest_url", "https://127.0.0.1:9/m.json"}}, false},
      {"the same address with blanks around it", {{"manifest_url", " https://127.0.0.1:9/m.json "}}, false},
      {"threads", {{"manifest_url", "https://127.0.0.1:9/m.json"}, {"threads", 2}}, true},
      {"ctx_size", {{"manifest_url", "https://127.0.0.1:9/m.json"}, {"threads", 2}, {"ctx_size", 2048}}, true},
      {"gpu_layers", {{"manifest_url", "https://127.0.0.1:9/m.json"}, {"threads", 2}, {"ctx_size", 2048},
                      {"gpu_layers", "all"}}, true},
      {"runtime", {{"manifest_url", "https://127.0.0.1:9/m.json"}, {"threads", 2}, {"ctx_size", 2048},
                   {"gpu_layers", "all"}, {"runtime", "cpu"}}, true},
  };
  // A Core on which the server may start; the licence defaults to accepted here.
  make_ready_core();
  uint64_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    save(c.changes);
    // The count of starts is cumulative across cases, so a non-starting case must leave it
    // unchanged.
    expected += c.starts ? 1 : 0;
    EXPECT_EQ(starts(), expected);
    // The first start finds the server stopped: a stopped server is started, not only a running one.
    if (c.starts) {
      EXPECT_TRUE(becomes_ready());
    }
    // Every start request became exactly one launched process.
    EXPECT_EQ(launches(), expected);
  }
}

TEST_F(SettingsCommandsTest, WithoutTheLicenceOrTheBaseModelASaveStartsNothing) {
  make_ready_core(/*licence=*/false);
  // First save: no licence yet.
  save({{"threads", 3}});
  // Removes the base model's file, so the second save has a licence but no base model.
  std::filesystem::remove(core().paths.models_dir / core::find_manifest_entry(core(), "base")->file);
  core().config.with([](core::Config& config) { config.license_accepted = 1; });
  // threads differs from the first save, so only the missing base keeps the server from starting.
  save({{"threads", 4}});
  EXPECT_EQ(starts(), 0u);
  EXPECT_EQ(runtime_state(), "stopped");
}

TEST_F(SettingsCommandsTest, ANewRuntimeClearsTheVulkanFailure) {
  make_core(R"({"schema": 3, "vulkan_failed": true, "settings": {"runtime": "vulkan"}})");
  // Saving the same runtime keeps the stored Vulkan failure.
  save({{"runtime", "vulkan"}});
  EXPECT_TRUE(stored_config().vulkan_failed);
  // A different runtime clears it, both in the file and in get_state.
  save({{"runtime", "auto"}});
  EXPECT_FALSE(stored_config().vulkan_failed);
  EXPECT_EQ(call_ok("get_state")["vulkan_failed"], false);
}

TEST_F(SettingsCommandsTest, ASaveWithShowRequestsOffForgetsEveryRequestText) {
  make_core(R"({"schema": 3, "settings": {"show_requests": true}})");
  // Two requests recorded while show_requests is on.
  core::record_request(core(), "https://tessarin.app", "/v1/plan", 200, 5, "first request");
  core::record_request(core(), "https://tessarin.app", "/v1/plan", 200, 5, "second request");
  save({{"show_requests", true}});
  // The log lists the newest request first.
  EXPECT_EQ(call_ok("get_state")["log"][0]["request"], "second request");
  save({{"show_requests", false}});
  const json log = call_ok("get_state")["log"];
  ASSERT_EQ(log.size(), 2u);
  // The entries stay, but every request text is cleared.
  for (const auto& entry : log) EXPECT_EQ(entry["request"], nullptr);
}

TEST_F(SettingsCommandsTest, AModelSwitchBetweenReadingAndStoringSurvives) {
  make_core();
  CommandTable table;
  // A table holding only save_settings, whose hook runs between reading and storing. The hook's
  // call() goes through program_commands, not this table.
  table.add("save_settings", [this](CommandRequest request) {
    return save_settings_for_testing(std::move(request), [this] {
      // Another page call completes its switch while this save is under way.
      EXPECT_TRUE(call("switch_model", R"({"id": "vexil-1.0"})").has_value());
    });
  });
  const auto answer = call(table, "save_settings", R"({"settings": {"threads": 2}})");
  ASSERT_TRUE(answer.has_value());
  // The model chosen by the switch survives, while threads comes from this save.
  EXPECT_EQ((*answer)["settings"]["model"], "vexil-1.0");
  EXPECT_EQ(stored_config().settings.model, "vexil-1.0");
  EXPECT_EQ(stored_config().settings.threads, 2u);
}

TEST_F(SettingsCommandsTest, AStoredModelThatIsNoBuiltInOneBecomesTheDefault) {
  // Stored models are trimmed but matched case-sensitively; an unknown or differently cased id
  // becomes the default.
  for (const auto& [stored, kept] : std::vector<std::pair<std::string, std::string>>{
           {" vexil-1.0\t", "vexil-1.0"}, {"vexil-9", "vexil-1.1"}, {"VEXIL-1.0", "vexil-1.1"}}) {
    make_core(json{{"schema", 3}, {"settings", {{"model", stored}}}}.dump());
    // An empty save still rewrites the stored model.
    save({});
    EXPECT_EQ(stored_config().settings.model, kept) << stored;
  }
}

TEST_F(SettingsCommandsTest, StartWithOsSwitchesTheRegistration) {
  testing::ScopedConfigHome home(dir_ / "config");
  make_core();
  // A reference to the shell's registration, so each check reads its current state.
  const auto& registration = shell_->start_with_os();
  save({{"start_with_os", true}});
  EXPECT_EQ(registration.is_enabled(), Result<bool>(true));
  // A save that keeps start_with_os on leaves the registration on.
  save({{"start_with_os", true}, {"threads", 1}});
  EXPECT_EQ(registration.is_enabled(), Result<bool>(true));
  // save({}) sends the default false and switches the registration off.
  save({});
  EXPECT_EQ(registration.is_enabled(), Result<bool>(false));
}

// When the registration cannot be switched, the stored wish keeps its old value (so that the next save
// tries again), and the rest of the save still takes effect: the list is reloaded, the server started.
TEST_F(SettingsCommandsTest, AFailedRegistrationKeepsTheOldValueAndStillReloadsAndRestarts) {
  testing::ScopedConfigHome home(dir_ / "config");
  // A file at the autostart folder's path makes switching the registration fail.
  testing::write_file(dir_ / "config" / "autostart", "a file where the folder belongs");
  make_ready_core();
  const std::string url = "http://127.0.0.1:9/m.json";
  const json settings = {{"start_with_os", true}, {"threads", 2}, {"manifest_url", url}};
  const auto answer = call("save_settings", json{{"settings", settings}}.dump());
  ASSERT_FALSE(answer.has_value());
  // The save answers an error, yet the other settings are still stored.
  EXPECT_TRUE(answer.error().message.starts_with("could not change start-up setting: ")) << answer.error().message;

  const auto stored = stored_config().settings;
  EXPECT_FALSE(stored.start_with_os);
  EXPECT_EQ(stored.threads, 2u);
  EXPECT_EQ(stored.manifest_url, url);
  const json state = call_ok("get_state");
  EXPECT_EQ(state["settings"]["start_with_os"], false);
  EXPECT_EQ(state["manifest_error"], "Could not use the manifest at " + url +
                                         ": the manifest URL must start with https://. Using the built-in one.");
  // The threads change still starts the server once despite the failed registration.
  EXPECT_EQ(starts(), 1u);
  EXPECT_GE(event_count("changed"), 3u);  // the save, the value put back, the list

  // The next save sees the difference again and, with the folder fixed, switches the registration on.
  std::filesystem::remove(dir_ / "config" / "autostart");
  save(settings);
  EXPECT_TRUE(stored_config().settings.start_with_os);
  EXPECT_EQ(shell_->start_with_os().is_enabled(), Result<bool>(true));
}

}  // namespace
}  // namespace tessarin::app
