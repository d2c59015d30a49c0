// The state snapshot against a real Core: the shipped adapters copied into a resource folder, model
// files, markers and partial downloads in its models folder, and each piece of state set the way its
// owner sets it. The pairing times run on an injected clock.
#include "core/state_snapshot.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "core/core.h"
#include "core/model_list.h"
#include "core/model_selection.h"
#include "core/pairing_window.h"
#include "models/manifest_loader.h"
#include "models/marker.h"
#include "runtime/model_server.h"
#include "support/core_executor.h"
#include "support/recording_sink.h"
#include "support/staged_adapters.h"
#include "support/temp_dir.h"

namespace tessarin::core {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

using tessarin::testing::kStagedAdapters;
// Fixed monotonic instant that every pairing test builds its times from, so each expected count of
// seconds can be worked out exactly from offsets to it.
const MonoTime kT = MonoTime{} + 1000h;

// Each test gets a fresh Core over its own temporary folder: the shipped adapters are copied in,
// and the data, llama and app folders are laid out under that folder.
class StateSnapshotTest : public ::testing::Test {
 public:
  StateSnapshotTest() {
    // The copy below creates "adapters" itself but needs its parent, so "app" must exist first or
    // the copy fails.
    std::filesystem::create_directories(dir_ / "app");
    std::filesystem::copy(kStagedAdapters, dir_ / "app" / "adapters");
    // "1.2.3" comes back as the snapshot's "version" and the data folder as "data_dir". Build
    // variants are looked for under app/llama, one folder per variant.
    core_ = create_core({"1.2.3", dir_ / "data", dir_ / "app" / "llama", dir_ / "app", sink_.sink(),
                         testing::core_executor()});
  }

  json snapshot() { return state_snapshot(*core_); }
  // The lambda holds `now` by value and always returns it, so pairing seconds and code renewal
  // depend only on the time given and not on the wall clock.
  json snapshot_at(MonoTime now) {
    return state_snapshot(*core_, [now] { return now; });
  }

  std::filesystem::path shipped(std::string_view id) const {
    // Dereferences the lookup without a check, so `id` must be one the adapter table knows.
    return dir_ / "app" / "adapters" / models::adapter_by_id(id)->file;
  }
  std::filesystem::path models_dir() const { return core_->paths.models_dir; }

  // A list of three entries: a downloadable base model, an entry without an address, and an adapter
  // update that is downloadable.
  void install_list() {
    // The base entry's digest and size 10 match the text "base model", which has 10 bytes. A file
    // with that text can therefore be verified. The middle entry has no address, digest or size,
    // so it shows as unreleased with a null size.
    models::Manifest manifest;
    manifest.files = {
        {"base", "Base", "base.gguf", "https://h/base.gguf", sha256_hex("base model"), 10, "Base licence", ""},
        {"adapter-1.1", "Update", "update.gguf", std::nullopt, std::nullopt, std::nullopt, "", "not yet"},
        {"adapter", "Old update", "old.gguf", "https://h/old.gguf", std::string(64, 'a'), 5, "L", "n"},
    };
    core::install_manifest(*core_, {manifest, std::nullopt});
  }

  void open_pairing(MonoTime at) {
    core_->pairing.with([&](PairingWindow& window) {
      // The initial window is replaced whole, then `window_closes` is set. A window with that set
      // and still in the future counts as open.
      window = initial_pairing_window(at);
      window.window_closes = at + kPairingWindowLength;
    });
  }

  // Members are destroyed in reverse order, so core_ goes before sink_ and dir_, which were handed
  // to it.
  testing::TempDir dir_;
  testing::RecordingSink sink_;
  std::shared_ptr<Core> core_;
};

TEST_F(StateSnapshotTest, AFreshInstallGivesTheWholeSnapshot) {
  const std::string shipped_11 = shipped("vexil-1.1").string();
  const std::string digest_11(models::adapter_by_id("vexil-1.1")->sha256);
  const json snapshot = this->snapshot();

  std::vector<std::string> keys;
  // nlohmann::json keeps object keys sorted, so this list comes out in alphabetical order whatever
  // order the snapshot sets them in.
  for (const auto& [key, value] : snapshot.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "active_model", "adapter_file", "adapter_source", "bridge_port", "counts", "data_dir",
                      "features", "files", "formal_model", "license_accepted", "local_adapter_missing", "log",
                      "manifest_error", "model", "model_pending", "models", "paired", "pairing", "runtime",
                      "selected_model", "settings", "variants", "version", "vulkan_failed"}));

  // The parts that come from other records are checked in their own tests; here the whole text, so
  // that every key, every nested key order and every value form shows.
  json expected = snapshot;
  // "files" and "models" are checked on their own below, so they are left out of the whole-text
  // comparison.
  expected.erase("files");
  expected.erase("models");
  // A compact dump with sorted keys shows null against empty string, booleans against numbers and
  // the order of nested keys, which a value comparison of single members would not show.
  EXPECT_EQ(expected.dump(),
            R"({"active_model":{"adapter_file":"llama-vexil-1.1-lora.gguf","adapter_sha256":")" + digest_11 +
                R"(","formal":"Llama-Vexil 1.1","grammar":"strict plan schema","id":"vexil-1.1","name":"Vexil 1.1",)"
                R"("source":"built-in","version":"1.1"},"adapter_file":")" +
                shipped_11 + R"(","adapter_source":"built-in","bridge_port":null,)"
                R"("counts":{"denied":0,"pair_failed":0,"pair_ok":0,"plan_failed":0,"plan_ok":0,"status":0},)"
                R"("data_dir":")" + (dir_ / "data").string() +
                R"(","features":["plan-model"],"formal_model":"Llama-Vexil 1.1","license_accepted":false,)"
                R"("local_adapter_missing":false,"log":[],"manifest_error":null,"model":"Vexil 1.1",)"
                R"("model_pending":false,"paired":[],"pairing":null,"runtime":{"state":"stopped"},)"
                R"("selected_model":"vexil-1.1","settings":{"adapter_path":"","ctx_size":4096,"gpu_layers":"",)"
                R"("json_grammar":true,"manifest_url":"","model":"vexil-1.1","runtime":"auto",)"
                R"("show_requests":false,"start_minimized":false,"start_with_os":false,"threads":0},)"
                R"("variants":[],"version":"1.2.3","vulkan_failed":false})");

  // With no list installed, the snapshot still has three file entries. The first is shown in full.
  ASSERT_EQ(snapshot["files"].size(), 3u);
  EXPECT_EQ(snapshot["files"][0].dump(),
            R"({"file":"Llama-3.2-3B-Instruct-Q4_K_M.gguf","id":"base","license":"Llama 3.2 Community License",)"
            R"x("name":"Llama 3.2 3B Instruct (Q4_K_M)","note":"Llama 3.2 3B Instruct quantised to GGUF Q4_K_M by )x"
            R"(bartowski, an ungated copy.","partial":0,"progress":null,"released":true,"size":2019377696,)"
            R"("verified":false})");
  EXPECT_EQ(snapshot["models"], model_list_json(*core_, selected_profile(*core_)));
  // Two shipped models. In this list vexil-1.1 comes first and vexil-1.0 second, as the
  // older-model case below relies on.
  EXPECT_EQ(snapshot["models"].size(), 2u);
}

struct PieceCase {
  const char* name;
  // Runs on the fixture before the snapshot is taken, setting state the way its owner would.
  std::function<void(StateSnapshotTest&)> arrange;
  // JSON pointer -> the value the snapshot must hold there.
  std::vector<std::pair<std::string, json>> expected;
};

class SnapshotPieceTest : public StateSnapshotTest, public ::testing::WithParamInterface<PieceCase> {};

// Each case checks only the pointers it lists. `at` throws when a pointer is missing, which fails
// the test. The pointer is printed on a mismatch so the failing entry can be told apart.
TEST_P(SnapshotPieceTest, ReadsItsState) {
  GetParam().arrange(*this);
  const json snapshot = this->snapshot();
  for (const auto& [pointer, value] : GetParam().expected) {
    EXPECT_EQ(snapshot.at(json::json_pointer(pointer)), value) << pointer;
  }
}

DownloadProgress base_progress() {
  // 4 of 10 bytes at 2 bytes a second. The same value builds the expected JSON, so only the
  // mapping through the table is checked.
  return {.id = "base", .phase = DownloadPhase::kDownloading, .downloaded = 4, .total = 10, .bytes_per_sec = 2, .error = std::nullopt};
}

const PieceCase kPieceCases[] = {
    {"FilesReadTheListTheDiskAndTheDownloadTable",
     [](StateSnapshotTest& t) {
       t.install_list();
       testing::write_file(t.models_dir() / "base.gguf", "base model");
       const models::Marker marker{sha256_hex("base model"), 10,
                                   models::file_mtime_secs(t.models_dir() / "base.gguf")};
       testing::write_file(models::marker_path(t.models_dir() / "base.gguf"), models::write_marker_json(marker));
       // A 1000-byte part file for the unreleased entry gives "partial" 1000 on files/1. base.gguf
       // has no part file, so its "partial" is 0.
       testing::write_file(t.models_dir() / "update.gguf.part", std::string(1000, 'x'));
       // A folder where a part file would be cannot be read as one: 0.
       std::filesystem::create_directories(t.models_dir() / "old.gguf.part");
       // A table entry only for "base", so files/1 and files/2 have null progress.
       t.core_->downloads.with([](DownloadTable& table) { table["base"] = {base_progress(), nullptr}; });
     },
     {{"/files/0/id", "base"},
      {"/files/0/released", true},
      {"/files/0/size", 10},
      {"/files/0/verified", true},
      {"/files/0/partial", 0},
      {"/files/0/license", "Base licence"},
      {"/files/0/progress", download_progress_json(base_progress())},
      {"/files/1/released", false},
      {"/files/1/size", nullptr},
      {"/files/1/note", "not yet"},
      {"/files/1/partial", 1000},
      {"/files/1/progress", nullptr},
      {"/files/1/verified", false},
      {"/files/2/partial", 0},
      {"/files/2/released", true}}},
    {"AVerifiedFileWhoseSizeChangedIsNotVerified",
     [](StateSnapshotTest& t) {
       t.install_list();
       testing::write_file(t.models_dir() / "base.gguf", "base model");
       // The marker records the 10-byte file. The rewrite makes it 18 bytes, so even when both
       // writes land in the same second and the mtime still matches, the size differs and the file
       // is not verified.
       const models::Marker marker{sha256_hex("base model"), 10,
                                   models::file_mtime_secs(t.models_dir() / "base.gguf")};
       testing::write_file(t.models_dir() / "base.gguf", "base model, longer");
       testing::write_file(models::marker_path(t.models_dir() / "base.gguf"), models::write_marker_json(marker));
     },
     {{"/files/0/verified", false}}},
    {"AMissingAdapterFileInTheSettings",
     [](StateSnapshotTest& t) {
       // No file exists at this path. The adapter file and source turn null, the active source
       // becomes "none", and nothing is pending because no server is running.
       update_config(*t.core_, [&](Config& config) { config.settings.adapter_path = (t.dir_ / "gone.gguf").string(); });
     },
     {{"/local_adapter_missing", true},
      {"/adapter_file", nullptr},
      {"/adapter_source", nullptr},
      {"/active_model/source", "none"},
      {"/active_model/adapter_file", nullptr},
      {"/model_pending", false}}},
    {"SpacesAloneCountAsAnAdapterPath",
     [](StateSnapshotTest& t) { update_config(*t.core_, [](Config& config) { config.settings.adapter_path = " "; }); },
     {{"/local_adapter_missing", true}, {"/adapter_file", nullptr}}},
    {"AUserAdapterFileIsShownWithItsFullPath",
     [](StateSnapshotTest& t) {
       // The active model becomes "custom" and its digest is taken from the file's content, here
       // sha256 of "my adapter".
       testing::write_file(t.dir_ / "user" / "mine.gguf", "my adapter");
       update_config(*t.core_, [&](Config& config) {
         config.settings.adapter_path = (t.dir_ / "user" / "mine.gguf").string();
       });
     },
     {{"/local_adapter_missing", false},
      {"/adapter_source", "settings"},
      {"/model", "Vexil (your adapter file)"},
      {"/active_model/id", "custom"},
      {"/active_model/adapter_sha256", sha256_hex("my adapter")}}},
    {"TheShippedOlderModel",
     [](StateSnapshotTest& t) { update_config(*t.core_, [](Config& config) { config.settings.model = "vexil-1.0"; }); },
     {{"/selected_model", "vexil-1.0"},
      {"/model", "Vexil 1.0"},
      {"/formal_model", "Llama-Vexil 1.0"},
      {"/adapter_source", "built-in"},
      {"/models/0/selected", false},
      {"/models/1/selected", true},
      {"/settings/model", "vexil-1.0"}}},
    {"AServerReadyWithTheModelTheSettingsNoLongerAskFor",
     [](StateSnapshotTest& t) {
       // The running model is captured from the settings while they still ask for vexil-1.1.
       // Changing the model afterwards leaves a ready server on 1.1, so "model" follows the server
       // and "model_pending" is true. Swapping these steps would make both agree.
       t.core_->running_model.with([&](auto& model) { model = settings_model_descriptor(*t.core_); });
       // Variant "cpu", port 8123 and the lora flag appear as the runtime's "variant", "port" and
       // "lora".
       runtime::set_runtime_status(*t.core_->model_server, runtime::ServerReady{"cpu", 8123, true});
       update_config(*t.core_, [](Config& config) { config.settings.model = "vexil-1.0"; });
     },
     {{"/model_pending", true},
      {"/model", "Vexil 1.1"},
      {"/active_model/id", "vexil-1.1"},
      {"/selected_model", "vexil-1.0"},
      {"/runtime", {{"state", "ready"}, {"variant", "cpu"}, {"port", 8123}, {"lora", true}}}}},
    {"AServerInErrorShowsTheSettingsModel",
     [](StateSnapshotTest& t) {
       t.core_->running_model.with([&](auto& model) { model = settings_model_descriptor(*t.core_); });
       // With the server in error, "model" follows the settings (Vexil 1.0) rather than the
       // running model, and nothing counts as pending.
       runtime::set_runtime_status(*t.core_->model_server, runtime::ServerError{"it broke"});
       update_config(*t.core_, [](Config& config) { config.settings.model = "vexil-1.0"; });
     },
     {{"/runtime", {{"state", "error"}, {"message", "it broke"}}},
      {"/model", "Vexil 1.0"},
      {"/model_pending", false}}},
    {"AServerStarting",
     [](StateSnapshotTest& t) { runtime::set_runtime_status(*t.core_->model_server, runtime::ServerStarting{"vulkan"}); },
     {{"/runtime", {{"state", "starting"}, {"variant", "vulkan"}}}}},
    {"TheSettingsFileRecords",
     [](StateSnapshotTest& t) {
       update_config(*t.core_, [](Config& config) {
         // A stored acceptance time shows as plain true. The third member of each paired entry
         // does not appear in the snapshot; only id, origin, created_at and last_used do, with an
         // absent last_used as null.
         config.license_accepted = 1'700'000'000;
         config.vulkan_failed = true;
         config.settings.runtime = RuntimeChoice::kCpu;
         config.settings.threads = 6;
         config.paired = {{"0123456789abcdef", "https://tessarin.app", std::string(64, 'f'), 100, std::nullopt},
                          {"fedcba9876543210", "http://localhost:5173", std::string(64, 'e'), 200, 300}};
       });
     },
     {{"/license_accepted", true},
      {"/vulkan_failed", true},
      {"/settings/runtime", "cpu"},
      {"/settings/threads", 6},
      {"/paired",
       json::parse(R"([{"created_at":100,"id":"0123456789abcdef","last_used":null,"origin":"https://tessarin.app"},)"
                   R"({"created_at":200,"id":"fedcba9876543210","last_used":300,"origin":"http://localhost:5173"}])")}}},
    {"TheBridgePortTheNoteAndTheBuilds",
     [](StateSnapshotTest& t) {
       t.core_->bridge_port.with([](auto& port) { port = 47134; });
       t.core_->manifest_error.with([](auto& note) { note = "Could not use the manifest"; });
       // Written cpu first, yet "variants" lists vulkan before cpu, so the order comes from the
       // snapshot and not from the folder.
       for (const char* variant : {"cpu", "vulkan"}) {
         // An empty file in the program's place is enough to count as a build.
         testing::write_file(t.dir_ / "app" / "llama" / variant / "llama-server", "");
       }
       // A folder in the program's place is not a build.
       std::filesystem::create_directories(t.dir_ / "app" / "llama" / "metal" / "llama-server");
     },
     {{"/bridge_port", 47134},
      {"/manifest_error", "Could not use the manifest"},
      {"/variants", {"vulkan", "cpu"}}}},
    {"TheActivityLogNewestFirstAndTheCounts",
     [](StateSnapshotTest& t) {
       // push_front keeps the newest entry first, so the entry at 11, pushed last, leads the list.
       // An absent request shows as null.
       t.core_->activity_log.with([](std::deque<ActivityEntry>& log) {
         log.push_front({10, "http://localhost", "/v1/status", 200, 0, std::nullopt});
         log.push_front({11, "https://tessarin.app", "/v1/plan", 200, 1234, "make a Bell pair"});
       });
       // In order: status 1, pair_ok 2, pair_failed 3, plan_ok 4, plan_failed 5, denied 6.
       t.core_->request_counts.with([](RequestCounts& counts) { counts = {1, 2, 3, 4, 5, 6}; });
     },
     {{"/log",
       json::parse(R"([{"at":11,"ms":1234,"origin":"https://tessarin.app","path":"/v1/plan",)"
                   R"("request":"make a Bell pair","status":200},)"
                   R"({"at":10,"ms":0,"origin":"http://localhost","path":"/v1/status","request":null,"status":200}])")},
      {"/counts", json::parse(R"({"denied":6,"pair_failed":3,"pair_ok":2,"plan_failed":5,"plan_ok":4,"status":1})")}}},
};

INSTANTIATE_TEST_SUITE_P(Pieces, SnapshotPieceTest, ::testing::ValuesIn(kPieceCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(StateSnapshotTest, AnExpiredCodeIsRenewedWhileThePairingWindowIsOpen) {
  open_pairing(kT);
  const std::string first = core_->pairing.get().code;

  const json at_10 = snapshot_at(kT + 10s + 999ms)["pairing"];
  // Seconds are rounded down: 120 − 10.999 gives 109, and 600 − 10.999 gives 589.
  EXPECT_EQ(at_10, json({{"code", first}, {"seconds_left", 109}, {"open_seconds_left", 589}}));

  // The code ran out at T + 120 s; the first snapshot after that renews it from its own time.
  const json at_130 = snapshot_at(kT + 130s + 500ms)["pairing"];
  EXPECT_EQ(at_130["seconds_left"], 120);
  EXPECT_EQ(at_130["open_seconds_left"], 469);
  const PairingWindow renewed = core_->pairing.get();
  EXPECT_EQ(at_130["code"], renewed.code);
  // The new code lives 120 s from the snapshot's time (130.5 + 120 = 250.5), not from the old
  // expiry at 120, and the window's close stays where it was.
  EXPECT_EQ(renewed.code_expires, kT + 250s + 500ms);
  EXPECT_EQ(renewed.window_closes, kT + kPairingWindowLength);
  EXPECT_EQ(renewed.code.size(), 6u);

  const json at_131 = snapshot_at(kT + 131s + 500ms)["pairing"];
  // One second on: 119 and 468, the same renewed code.
  EXPECT_EQ(at_131, json({{"code", renewed.code}, {"seconds_left", 119}, {"open_seconds_left", 468}}));
}

TEST_F(StateSnapshotTest, ACodeExpiresAtItsExactTimeAndRenewingClearsTheWrongTries) {
  open_pairing(kT);
  core_->pairing.with([](PairingWindow& window) { window.wrong_tries = 3; });
  // Exactly at the expiry the code counts as expired and is renewed: 120 s left, and 600 − 120 =
  // 480 for the window.
  const json pairing = snapshot_at(kT + kPairingCodeLifetime)["pairing"];
  EXPECT_EQ(pairing["seconds_left"], 120);
  EXPECT_EQ(pairing["open_seconds_left"], 480);
  // Renewal also resets the count of wrong tries.
  EXPECT_EQ(core_->pairing.get().wrong_tries, 0u);
  EXPECT_EQ(core_->pairing.get().code_expires, kT + 2 * kPairingCodeLifetime);
}

TEST_F(StateSnapshotTest, AClosedPairingWindowIsNullAndLeftAsItIs) {
  open_pairing(kT);
  const PairingWindow before = core_->pairing.get();
  // The window counts as closed from its exact closing time on, and a closed window's code is not
  // renewed.
  for (const MonoTime now : {kT + kPairingWindowLength, kT + kPairingWindowLength + 1h}) {
    EXPECT_EQ(snapshot_at(now)["pairing"], nullptr);
  }
  const PairingWindow after = core_->pairing.get();
  EXPECT_EQ(after.code, before.code);
  EXPECT_EQ(after.code_expires, before.code_expires);
  EXPECT_EQ(after.window_closes, before.window_closes);

  // As created: never opened.
  core_->pairing.with([](PairingWindow& window) { window.window_closes.reset(); });
  EXPECT_EQ(snapshot_at(kT)["pairing"], nullptr);
  EXPECT_EQ(core_->pairing.get().code, before.code);
}

TEST_F(StateSnapshotTest, ACodeWithLeadingZerosStaysText) {
  open_pairing(kT);
  // The code is kept as text, so leading zeros survive in the JSON.
  core_->pairing.with([](PairingWindow& window) { window.code = "000042"; });
  EXPECT_EQ(snapshot_at(kT)["pairing"]["code"], "000042");
}

TEST(FeaturesTest, ThePlanModelFeature) { EXPECT_EQ(features_json().dump(), R"(["plan-model"])"); }

}  // namespace
}  // namespace tessarin::core
