/*
 * Starts a Core on a fresh temp folder and checks what start-up leaves on disk and in memory. It
 * covers the folders it creates, the default config it writes at schema 3, and how unusable or
 * FIFO config files are moved aside under numbered .bad names. It also covers when an existing
 * file is left alone or migrated and saved, and how a failed save is reported once on stderr. The
 * rest checks small pieces of state the Core holds from its start: the benchmark key digest, the
 * bridge port, the pairing window and the activity counters. Each test builds its own Core through
 * create(), so every start sees only the files that test wrote.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/clock.h"
#include "base/hash.h"
#include "core/config_file.h"
#include "core/core.h"
#include "support/core_executor.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace tessarin::core {
namespace {

// Each test gets its own temp folder, and the data folder and config path are derived from it, so
// no two tests share files.
class CoreTest : public ::testing::Test {
 protected:
  std::filesystem::path data_dir() const { return dir_ / "data"; }
  std::filesystem::path config_path() const { return data_dir() / "config.json"; }

  // Every call starts a separate Core over the same folder, so calling it in a loop stands for
  // restarts over whatever the previous start left behind.
  std::shared_ptr<Core> create() {
    return create_core(
        {"1.2.3", data_dir(), dir_ / "app" / "llama", dir_ / "app", sink_.sink(), testing::core_executor()});
  }

  testing::TempDir dir_;
  testing::RecordingSink sink_;
};

// The config a first start writes: a default Config whose only change is schema 3, the schema the
// tests in this file treat as current.
Config default_file_config() {
  Config config;
  config.schema = 3;
  return config;
}

TEST_F(CoreTest, FirstStartCreatesTheFoldersAndWritesTheDefaults) {
  auto core = create();
  EXPECT_TRUE(std::filesystem::is_directory(data_dir() / "models"));
  EXPECT_TRUE(std::filesystem::is_directory(data_dir() / "logs"));
  // The file must be byte-equal to config_text of the defaults, not merely parse to them.
  EXPECT_EQ(testing::read_file(config_path()), config_text(default_file_config()));
  EXPECT_EQ(config_snapshot(*core), default_file_config());

  // The data folder is created with owner-only permissions; masking with 0777 drops the file type
  // bits before comparing.
  struct stat info {};
  ASSERT_EQ(::stat(data_dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // adapters_dir is derived from the app folder passed as the fourth argument, while llama_dir is
  // kept as given.
  EXPECT_EQ(core->paths.adapters_dir, dir_ / "app" / "adapters");
  EXPECT_EQ(core->paths.llama_dir, dir_ / "app" / "llama");
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(CoreTest, AnUnusableFileIsKeptAsBadAndReplacedByTheDefaults) {
  // This text parses as JSON but has a negative thread count and a four-item paired entry. The
  // expected result shows the whole file is refused rather than partly kept.
  const std::string damaged = R"({"schema": 3, "settings": {"threads": -1}, "paired": [["i", "o", "t", 1]]})";
  testing::write_file(config_path(), damaged);

  auto core = create();
  EXPECT_EQ(config_snapshot(*core), default_file_config());
  EXPECT_EQ(testing::read_file(config_path()), config_text(default_file_config()));
  // The damaged text is moved aside byte for byte as config.json.bad.
  EXPECT_EQ(testing::read_file(data_dir() / "config.json.bad"), damaged);
}

// Each file kept aside may hold the user's pairings: a later unusable file never replaces one.
TEST_F(CoreTest, UnusableFilesInARowAreAllKept) {
  // A name already taken by hand makes the numbering skip it, so the second unusable file goes to
  // .bad.2 and not .bad.1.
  testing::write_file(data_dir() / "config.json.bad.1", "kept by hand");
  // Three kinds of failure: a paired entry the loader refuses, truncated JSON, and JSON that is an
  // array rather than an object.
  const std::string files[] = {R"({"schema": 3, "paired": [["a", "o", "t"]]})", "{\"schema\": 3,", "[1, 2, 3, 4, 5, 6]"};
  for (const std::string& damaged : files) {
    testing::write_file(config_path(), damaged);
    // Each pass is a fresh start over the file just written, so the bad files pile up as .bad,
    // .bad.2 and .bad.3.
    auto core = create();
    EXPECT_EQ(config_snapshot(*core), default_file_config());
  }
  EXPECT_EQ(testing::read_file(data_dir() / "config.json.bad"), files[0]);
  EXPECT_EQ(testing::read_file(data_dir() / "config.json.bad.1"), "kept by hand");
  EXPECT_EQ(testing::read_file(data_dir() / "config.json.bad.2"), files[1]);
  EXPECT_EQ(testing::read_file(data_dir() / "config.json.bad.3"), files[2]);
  EXPECT_EQ(testing::read_file(config_path()), config_text(default_file_config()));
}

// A FIFO would make a plain read wait for a writer for ever, before the window or any signal handler.
TEST_F(CoreTest, AConfigFileThatIsAFifoIsUnusableWithoutWaiting) {
  std::filesystem::create_directories(data_dir());
  // config.json becomes a named pipe with no writer.
  ASSERT_EQ(::mkfifo(config_path().c_str(), 0600), 0);

  // Should the read wait after all, a writer that comes and goes ends it, so the test fails instead of hanging.
  std::promise<void> created;
  // Set only when the helper had to act as a writer, which would mean create() was stuck reading
  // the FIFO.
  std::atomic<bool> had_to_rescue = false;
  std::thread rescue([&, finished = created.get_future()] {
    // Returns quietly once create() has finished. After 30 seconds it opens and closes the FIFO
    // for writing, so a blocked read sees end of file.
    if (finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return;
    had_to_rescue = true;
    ::close(::open(config_path().c_str(), O_WRONLY));
  });
  auto core = create();
  created.set_value();
  rescue.join();

  EXPECT_FALSE(had_to_rescue);
  EXPECT_EQ(config_snapshot(*core), default_file_config());
  EXPECT_EQ(testing::read_file(config_path()), config_text(default_file_config()));
  // The FIFO itself is moved aside as the .bad file, keeping its type, and a regular default
  // config takes its place.
  EXPECT_EQ(std::filesystem::status(data_dir() / "config.json.bad").type(), std::filesystem::file_type::fifo);
}

TEST_F(CoreTest, AFileAtTheCurrentSchemaOrAboveIsNotRewrittenAtStart) {
  // One file at the current schema and one at a higher schema with an unknown key. Both stay
  // untouched on disk while the in-memory settings fill in defaults such as ctx_size 4096.
  for (const std::string text : {R"({"schema": 3, "settings": {"model": "vexil-1.0"}})",
                                 R"({"schema": 5, "unknown": true})"}) {
    testing::write_file(config_path(), text);
    auto core = create();
    EXPECT_EQ(testing::read_file(config_path()), text);
    EXPECT_EQ(config_snapshot(*core).settings.ctx_size, 4096u);
  }
  // The last Core started over the schema 5 file; a later update_config still saves, and the test
  // checks the schema number and the changed flag in what was written.
  auto core = create();
  update_config(*core, [](Config& config) { config.vulkan_failed = true; });
  auto saved = read_config(testing::read_file(config_path()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->schema, 5u);  // a newer program's number is written back unchanged
  EXPECT_TRUE(saved->vulkan_failed);
}

TEST_F(CoreTest, AnOlderSchemaIsMigratedAndSaved) {
  // A schema 2 file: the migration turns model vexil-1.0 into vexil-1.1 and keeps threads and
  // license_accepted.
  testing::write_file(config_path(),
                      R"({"schema": 2, "license_accepted": 7, "settings": {"model": "vexil-1.0", "threads": 3}})");
  auto core = create();
  const Config config = config_snapshot(*core);
  EXPECT_EQ(config.schema, 3u);
  EXPECT_EQ(config.settings.model, "vexil-1.1");
  EXPECT_EQ(config.settings.threads, 3u);
  EXPECT_EQ(config.license_accepted, 7u);
  // The migrated config is written back during start-up, as exactly its own config_text.
  EXPECT_EQ(testing::read_file(config_path()), config_text(config));
}

TEST_F(CoreTest, AFailedSaveKeepsTheChangeInMemoryAndSaysSoOnce) {
  auto core = create();
  // A directory where the save's temporary file goes makes writing it fail with "Is a directory".
  std::filesystem::create_directory(data_dir() / "config.json.tmp");

  ::testing::internal::CaptureStderr();
  // update_config returns what the lambda returns; std::exchange yields the old show_requests,
  // which is false in the defaults.
  const bool previous = update_config(*core, [](Config& config) {
    return std::exchange(config.settings.show_requests, true);
  });
  const std::string errors = ::testing::internal::GetCapturedStderr();

  EXPECT_FALSE(previous);
  // The failed save produces exactly one line on stderr.
  EXPECT_EQ(errors, "could not save config: Is a directory (os error 21)\n");
  EXPECT_TRUE(config_snapshot(*core).settings.show_requests);
  // Disk keeps the defaults written at start-up while memory holds the change.
  EXPECT_EQ(testing::read_file(config_path()), config_text(default_file_config()));
}

TEST_F(CoreTest, AStartThatCannotSaveStillRunsOnTheMigratedDefaults) {
  // With saving blocked from the very start, creation still succeeds and logs the failure once,
  // and no config.json is left behind.
  std::filesystem::create_directories(data_dir() / "config.json.tmp");
  ::testing::internal::CaptureStderr();
  auto core = create();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "could not save config: Is a directory (os error 21)\n");
  EXPECT_EQ(config_snapshot(*core), default_file_config());
  EXPECT_FALSE(std::filesystem::exists(config_path()));
}

TEST_F(CoreTest, OnlyTheRunningBenchmarksKeyClearsItsDigest) {
  // set_run_key_digest stores a digest of the key. clear_run_key clears it only when the given key
  // hashes to that digest, and clearing twice is harmless.
  auto core = create();
  EXPECT_FALSE(bench_running(*core));
  set_run_key_digest(*core, sha256_hex("key-1"));
  EXPECT_TRUE(bench_running(*core));
  clear_run_key(*core, "key-0");
  EXPECT_TRUE(bench_running(*core));
  clear_run_key(*core, "key-1");
  EXPECT_FALSE(bench_running(*core));
  clear_run_key(*core, "key-1");  // a second call changes nothing
  EXPECT_FALSE(bench_running(*core));
}

TEST_F(CoreTest, TheBridgePortIsAbsentUntilBound) {
  auto core = create();
  EXPECT_EQ(bridge_port(*core), std::nullopt);
  // with() hands the stored optional to the lambda so it can be set in place.
  core->bridge_port.with([](std::optional<uint16_t>& port) { port = 47134; });
  EXPECT_EQ(bridge_port(*core), 47134);
}

TEST_F(CoreTest, StartsWithAClosedPairingWindowAFreshCodeAndNoActivity) {
  // Clock readings taken around create() bound when the code's expiry was set: it must lie between
  // before and after, each plus kPairingCodeLifetime.
  const MonoTime before = MonoClock::now();
  auto core = create();
  const MonoTime after = MonoClock::now();
  const PairingWindow window = core->pairing.get();
  // The code is exactly six decimal digits.
  EXPECT_EQ(window.code.size(), 6u);
  EXPECT_EQ(window.code.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_GE(window.code_expires, before + kPairingCodeLifetime);
  EXPECT_LE(window.code_expires, after + kPairingCodeLifetime);
  // At start no window is open, and there are no failures, no wrong tries, zero request counts and
  // an empty activity log.
  EXPECT_EQ(window.window_closes, std::nullopt);
  EXPECT_TRUE(window.failures.empty());
  EXPECT_EQ(window.wrong_tries, 0u);
  EXPECT_EQ(core->request_counts.get(), RequestCounts{});
  EXPECT_TRUE(core->activity_log.get().empty());
}

}  // namespace
}  // namespace tessarin::core
