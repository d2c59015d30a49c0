// The model and file commands through the page's entry, on a real Core: downloads from a local HTTPS
// server, deletions, switches, and the fake model server started and stopped as a real process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/commands.h"
#include "base/hash.h"
#include "commands_fixture.h"
#include "models/download_progress.h"
#include "fakes/https_test_server.h"
#include "models/download_rules.h"

namespace tessarin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CommandsFixture;
using testing::eventually;

// Adds helpers over CommandsFixture that read and seed the core's download table and the files in
// its models folder, so a test can set up state directly and check what a command left behind.
class ModelCommandsTest : public CommandsFixture {
 protected:
  // The snapshot's entry for file `id`.
  json file_state(const std::string& id) {
    // Reads the whole state through the get_state command, as the page does, then picks the entry
    // with the matching id. A missing id fails the test and returns null.
    const json state = call_ok("get_state");
    for (const auto& file : state["files"]) {
      if (file["id"] == id) return file;
    }
    ADD_FAILURE() << "no file " << id;
    return nullptr;
  }
  bool has_slot(const std::string& id) {
    // Goes through the table's with() access, so the check runs under the same guard that download
    // tasks use.
    return core().downloads.with([&](const core::DownloadTable& table) { return table.contains(id); });
  }
  void put_slot(const std::string& id, core::DownloadPhase phase) {
    core().downloads.with([&](core::DownloadTable& table) {
      // Overwrites any slot for the id with a fixed progress record in the given phase and a new
      // shared flag starting at false.
      table[id] = core::DownloadSlot{{id, phase, 5, 10, 0, std::nullopt}, std::make_shared<std::atomic<bool>>(false)};
    });
  }
  // A model file in the models folder with its marker and part file beside it (a file and marker already
  // there are kept).
  std::vector<std::filesystem::path> put_model_files(const std::string& id) {
    // The file name comes from the manifest entry, so the id must be one the manifest lists.
    const auto file = core().paths.models_dir / core::find_manifest_entry(core(), id)->file;
    if (!std::filesystem::exists(file)) testing::write_file(file, "model");
    if (!std::filesystem::exists(models::marker_path(file))) testing::write_file(models::marker_path(file), "{}");
    // The part file is always rewritten, whereas an existing model file and marker are left as
    // found, so files set up by an earlier step stay intact.
    testing::write_file(models::part_path(file), "part");
    return {file, models::marker_path(file), models::part_path(file)};
  }
  // True for an empty list as well.
  static bool all_gone(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
      if (std::filesystem::exists(file)) return false;
    }
    return true;
  }
};

TEST_F(ModelCommandsTest, RefusalsAndAnswers) {
  make_core();
  const std::string adapter_name = core::find_manifest_entry(core(), "adapter-1.1")->name;
  struct Case {
    const char* name;
    std::string args;
    CommandAnswer answer;
  };
  // Ids are compared exactly, so "Base" and "Vexil-1.0" are unknown. Cancelling or deleting an
  // unknown id answers null instead of an error, while a wrongly typed id gets a message naming
  // the JSON type.
  const Case cases[] = {
      {"start_download", R"({"id": "nope"})", fail("no nope in the manifest")},
      {"start_download", R"({"id": "adapter-1.1"})", fail(adapter_name + " is not released yet")},
      {"start_download", R"({"id": "Base"})", fail("no Base in the manifest")},
      {"start_download", "{}", fail("start_download: missing argument id")},
      {"start_download", R"({"id": 5})",
       fail("invalid argument id for command start_download: expected a string, got number")},
      {"cancel_download", R"({"id": "nothing"})", nullptr},
      {"delete_model", R"({"id": "nope"})", nullptr},
      {"switch_model", R"({"id": "vexil-2"})", fail("unknown model vexil-2")},
      {"switch_model", R"({"id": "Vexil-1.0"})", fail("unknown model Vexil-1.0")},
      {"switch_model", R"({"id": "adapter"})", fail("unknown model adapter")},
      {"start_model", "", fail("accept the license first")},  // the base model is missing too
      {"stop_model", "", nullptr},
      {"reload_manifest", "", nullptr},
  };
  // The name and arguments streamed after the check identify which case failed.
  for (const Case& c : cases) EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " " << c.args;
  // Refused or no-op commands must not leave a download slot behind.
  EXPECT_FALSE(has_slot("nothing"));
  EXPECT_FALSE(has_slot("nope"));
  // A file that is not in the list is still announced as changed.
  const size_t changed_before = event_count("changed");
  EXPECT_EQ(call("delete_model", R"({"id": "nope"})"), CommandAnswer(nullptr));
  EXPECT_GT(event_count("changed"), changed_before);
  // None of the calls above changed the selected model, which is still vexil-1.1.
  EXPECT_EQ(core::config_snapshot(core()).settings.model, "vexil-1.1");

  // With the licence accepted, start_model gets past that check and now refuses because the base
  // model is missing.
  core().config.with([](core::Config& config) { config.license_accepted = 1; });
  EXPECT_EQ(call("start_model"), CommandAnswer(fail("download the base model first")));
  // With a run key digest set, switch_model refuses with the benchmark message and leaves the
  // selection unchanged.
  core::set_run_key_digest(core(), std::string(64, 'a'));
  EXPECT_EQ(call("switch_model", R"({"id": "vexil-1.0"})"),
            CommandAnswer(fail("A benchmark is running. Stop it before switching models.")));
  EXPECT_EQ(core::config_snapshot(core()).settings.model, "vexil-1.1");
  EXPECT_EQ(starts(), 0u);
}

// From a model list on an HTTPS server to a running model: overlapping starts, a cancel, a restart.
TEST_F(ModelCommandsTest, DownloadsTheBaseModelOnceAndStartsTheServerWhenItIsVerified) {
  testing::HttpsTestServer server(dir_.path());
  // 300 KiB of a single byte gives the download a known size and SHA-256 to check.
  const std::string content(300 * 1024, 'm');
  // A one-file manifest whose hash and size are computed from content, so the file verifies only
  // if every byte arrives intact.
  const json list = {{"schema", 1},
                     {"updated", "2026-12-01"},
                     {"files", {{{"id", "base"},
                                 {"name", "Base model"},
                                 {"file", "base.gguf"},
                                 {"url", server.url("/base.gguf")},
                                 {"sha256", sha256_hex(content)},
                                 {"size", content.size()}}}}};
  testing::HttpsTestServer::Response manifest;
  manifest.body = list.dump();
  server.respond("/manifest.json", manifest);
  testing::HttpsTestServer::Response silent;
  // The first request for the file stalls, which keeps the download in progress so that the
  // overlapping starts and the cancel can be observed.
  silent.stall = true;
  server.respond("/base.gguf", silent);
  // The stored config already accepts the licence and points the manifest address at the test
  // server, so a verified download can go on to start the model server.
  make_core(json{{"schema", 3}, {"license_accepted", 1}, {"settings", {{"manifest_url", server.url("/manifest.json")}}}}
                .dump());
  // The client must trust the test server's own CA file, or every HTTPS request to it fails.
  core().http_client = core().http_client->with_ca_file_for_testing(server.ca_file());
  install_fake_server();

  // reload_manifest fetches the list from the server, and manifest_error stays null when the fetch
  // and parse succeed.
  EXPECT_EQ(call_ok("reload_manifest"), nullptr);
  EXPECT_EQ(call_ok("get_state")["manifest_error"], nullptr);
  ASSERT_EQ(file_state("base")["name"], "Base model");

  // Two calls at once for the same file: one starts it, the other is refused.
  auto first = start_call(program_commands(), "start_download", R"({"id": "base"})");
  auto second = start_call(program_commands(), "start_download", R"({"id": "base"})");
  // Both answers are awaited before counting. Which call wins is not fixed, so only the totals are
  // checked.
  std::vector<CommandAnswer> answers = {wait(std::move(first)), wait(std::move(second))};
  EXPECT_EQ(std::count(answers.begin(), answers.end(), CommandAnswer(nullptr)), 1);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), CommandAnswer(fail("already downloading"))), 1);

  EXPECT_EQ(call_ok("cancel_download", R"({"id": "base"})"), nullptr);
  // The cancel finishes asynchronously, so the phase is polled until it reads cancelled.
  EXPECT_TRUE(eventually([&] { return file_state("base")["progress"]["phase"] == "cancelled"; }));
  EXPECT_EQ(starts(), 0u);

  testing::HttpsTestServer::Response file;
  file.body = content;
  // The full body, now served with ranges, replaces the stalling response for the next request.
  file.serve_ranges = true;
  server.respond("/base.gguf", file);
  EXPECT_EQ(call_ok("start_download", R"({"id": "base"})"), nullptr);
  // Checked straight after the answer: the new start must already have replaced the cancelled
  // slot.
  EXPECT_NE(file_state("base")["progress"]["phase"], "cancelled");  // a new slot replaced the old one
  EXPECT_TRUE(eventually([&] { return file_state("base")["progress"]["phase"] == "done"; }));
  EXPECT_EQ(file_state("base")["verified"], true);
  EXPECT_EQ(testing::read_file(core().paths.models_dir / "base.gguf"), content);
  EXPECT_GE(event_count("download"), 2u);

  // The download task starts the model server once the base model is verified.
  EXPECT_TRUE(eventually([&] { return starts() == 1; }));
  ASSERT_TRUE(becomes_ready());
  EXPECT_EQ(launches(), 1u);
  EXPECT_EQ(runtime_state(), "ready");
}

TEST_F(ModelCommandsTest, DeletingTheBaseModelStopsTheServerAndRemovesItsFilesAndSlot) {
  make_ready_core();
  const auto files = put_model_files("base");
  // A done slot for base, so the test can see delete_model drop it.
  put_slot("base", core::DownloadPhase::kDone);
  EXPECT_EQ(call_ok("start_model"), nullptr);
  ASSERT_TRUE(becomes_ready());
  const size_t changed_before = event_count("changed");

  // Deleting the base model removes its file, marker and part file, drops its slot, stops the
  // server and announces a change.
  EXPECT_EQ(call_ok("delete_model", R"({"id": "base"})"), nullptr);
  EXPECT_TRUE(all_gone(files));
  EXPECT_FALSE(has_slot("base"));
  EXPECT_GT(event_count("changed"), changed_before);
  const json state = call_ok("get_state");
  EXPECT_EQ(state["runtime"]["state"], "stopped");
  // The snapshot still lists base, now unverified, with no partial bytes and no progress.
  EXPECT_EQ(file_state("base")["verified"], false);
  EXPECT_EQ(file_state("base")["partial"], 0);
  EXPECT_EQ(file_state("base")["progress"], nullptr);
  EXPECT_EQ(starts(), 1u);  // it stays stopped
  EXPECT_EQ(launches(), 1u);
}

TEST_F(ModelCommandsTest, DeletingAnAdapterUpdateRestartsTheServerWithoutIt) {
  make_ready_core();
  const auto files = put_model_files("adapter-1.1");
  // An errored adapter slot next to a done base slot, to check that only the deleted file's slot
  // is dropped.
  put_slot("adapter-1.1", core::DownloadPhase::kError);
  put_slot("base", core::DownloadPhase::kDone);
  EXPECT_EQ(call_ok("start_model"), nullptr);
  ASSERT_TRUE(becomes_ready());

  EXPECT_EQ(call_ok("delete_model", R"({"id": "adapter-1.1"})"), nullptr);
  EXPECT_TRUE(all_gone(files));
  EXPECT_FALSE(has_slot("adapter-1.1"));
  EXPECT_TRUE(has_slot("base"));
  EXPECT_EQ(starts(), 2u);  // stopped, then started again
  ASSERT_TRUE(becomes_ready());
  EXPECT_EQ(launches(), 2u);
  // The base model file survives the adapter's deletion.
  EXPECT_TRUE(std::filesystem::exists(core().paths.models_dir / core::find_manifest_entry(core(), "base")->file));
}

TEST_F(ModelCommandsTest, DeletingAnAdapterStartsNothingWithoutTheLicence) {
  // Without the licence, deleting an adapter still removes its files but starts no server.
  make_ready_core(/*licence=*/false);
  const auto files = put_model_files("adapter");
  EXPECT_EQ(call_ok("delete_model", R"({"id": "adapter"})"), nullptr);
  EXPECT_TRUE(all_gone(files));
  EXPECT_EQ(starts(), 0u);
}

TEST_F(ModelCommandsTest, StartAndStopTheServer) {
  make_ready_core();
  EXPECT_EQ(call_ok("start_model"), nullptr);
  EXPECT_EQ(starts(), 1u);
  ASSERT_TRUE(becomes_ready());
  EXPECT_EQ(runtime_state(), "ready");
  EXPECT_EQ(call_ok("start_model"), nullptr);  // a running server is started anew
  EXPECT_EQ(starts(), 2u);
  EXPECT_EQ(call_ok("stop_model"), nullptr);
  EXPECT_EQ(runtime_state(), "stopped");
  // Stopping a server that is already stopped succeeds and changes nothing.
  EXPECT_EQ(call_ok("stop_model"), nullptr);
  EXPECT_EQ(runtime_state(), "stopped");
}

TEST_F(ModelCommandsTest, SwitchingRestartsARunningServerAndSetsTheTooltip) {
  make_ready_core();
  // With a tray present, tooltips reach the fake and can be read back.
  shell_->set_has_tray(true);

  // Stopped: only the selection changes.
  json state = call_ok("switch_model", R"({"id": "vexil-1.0"})");
  EXPECT_EQ(state["settings"]["model"], "vexil-1.0");
  EXPECT_EQ(state["model"], "Vexil 1.0");
  EXPECT_EQ(starts(), 0u);
  EXPECT_EQ(event_count("model-switched"), 1u);
  EXPECT_EQ(stored_config().settings.model, "vexil-1.0");
  EXPECT_EQ(tooltips().back(), "Tessarin: Vexil 1.0");

  EXPECT_EQ(call_ok("start_model"), nullptr);
  ASSERT_TRUE(becomes_ready());

  // The model already selected: `changed` and the tooltip, no model-switched and no restart.
  const size_t changed_before = event_count("changed");
  const size_t tooltips_before = tooltips().size();
  call_ok("switch_model", R"({"id": "vexil-1.0"})");
  EXPECT_GT(event_count("changed"), changed_before);
  EXPECT_EQ(event_count("model-switched"), 1u);
  EXPECT_EQ(tooltips().size(), tooltips_before + 1);
  EXPECT_EQ(starts(), 1u);

  // Another model while it runs: restarted with it before the answer.
  state = call_ok("switch_model", R"({"id": "vexil-1.1"})");
  EXPECT_EQ(starts(), 2u);
  EXPECT_EQ(state["settings"]["model"], "vexil-1.1");
  EXPECT_EQ(event_count("model-switched"), 2u);
  EXPECT_EQ(tooltips().back(), "Tessarin: Vexil 1.1");
  ASSERT_TRUE(becomes_ready());
  // active_model names the model that the restarted server runs.
  EXPECT_EQ(call_ok("get_state")["active_model"]["id"], "vexil-1.1");
}

TEST_F(ModelCommandsTest, ASwitchWaitsForThePlanThatHoldsTheModelLock) {
  make_core();
  // The test takes the model lock itself, as a running plan would hold it, so the switch command
  // must wait for it.
  AsyncMutex::Guard plan = block_on(runtime_.executor(), core().model_lock.lock());
  auto answer = start_call(program_commands(), "switch_model", R"({"id": "vexil-1.0"})");
  // No answer within 100 ms and an unchanged selection show that the switch is blocked on the
  // lock, not refused.
  EXPECT_EQ(answer.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(core::config_snapshot(core()).settings.model, "vexil-1.1");
  // Releasing the lock lets the switch finish and store the new selection.
  plan.unlock();
  EXPECT_TRUE(wait(std::move(answer)).has_value());
  EXPECT_EQ(core::config_snapshot(core()).settings.model, "vexil-1.0");
}

}  // namespace
}  // namespace tessarin::app
