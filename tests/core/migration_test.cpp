/*
 * Checks migrate_config from schema 2 to 3, both through a full start and when called directly.
 * The model id becomes vexil-1.1, and an adapter path is cleared only when it names a byte copy of
 * a shipped adapter, even under another name. Any other path is kept exactly as typed. The last
 * test runs the migration on its own thread, so a path naming a FIFO fails the test instead of
 * hanging it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "core/config_file.h"
#include "core/core.h"
#include "core/migration.h"
#include "models/adapters.h"
#include "support/core_executor.h"
#include "support/recording_sink.h"
#include "support/staged_adapters.h"
#include "support/temp_dir.h"

namespace tessarin::core {
namespace {

using namespace std::chrono_literals;

using tessarin::testing::kStagedAdapters;

class MigrationTest : public ::testing::Test {
 protected:
  // A copy of a shipped adapter somewhere in the user's files.
  std::filesystem::path copy_of_shipped(const models::AdapterProfile& row) {
    // The copy gets a different name under downloads, so only its bytes can tie it to the shipped
    // file.
    const auto copy = dir_ / "downloads" / ("my-" + std::string(row.file));
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(kStagedAdapters / row.file, copy);
    return copy;
  }

  // A schema 2 config with every other field set, so the tests can see that the migration leaves
  // those fields alone.
  Config old_config(std::string adapter_path) {
    Config config;
    config.schema = 2;
    config.license_accepted = 1700000000;
    config.settings.model = "vexil-1.0";
    config.settings.adapter_path = std::move(adapter_path);
    config.settings.threads = 6;
    config.vulkan_failed = true;
    return config;
  }

  testing::TempDir dir_;
};

TEST_F(MigrationTest, AStartClearsACopyOfABuiltInAdapterAndWritesSchema3) {
  const auto data = dir_ / "data";
  // Spaces and a tab surround the path, yet the copy is still recognised and cleared.
  const std::string padded = "  " + copy_of_shipped(models::adapter_profiles()[1]).string() + "\t ";
  testing::write_file(data / "config.json", config_text(old_config(padded)));

  testing::RecordingSink sink;
  auto core = create_core(
      {"1.2.3", data, dir_ / "app" / "llama", dir_ / "app", sink.sink(), testing::core_executor()});

  // The expected result is the same config with an empty adapter path, schema 3 and model
  // vexil-1.1, both in memory and on disk.
  Config expected = old_config("");
  expected.schema = 3;
  expected.settings.model = "vexil-1.1";
  EXPECT_EQ(config_snapshot(*core), expected);
  EXPECT_EQ(read_config(testing::read_file(data / "config.json")), expected);
}

TEST_F(MigrationTest, KeepsAPathThatIsNotACopyOfABuiltInAdapterExactlyAsTyped) {
  const auto other = dir_ / "other-lora.gguf";
  testing::write_file(other, "some other adapter");
  std::filesystem::create_directories(dir_ / "folder.gguf");
  // A missing file, an unrelated file, a folder with a .gguf name, and spaces only.
  const std::string kept[] = {
      "  " + (dir_ / "missing.gguf").string() + " ",  // no such file, spaces and all
      other.string(),
      (dir_ / "folder.gguf").string(),
      "   ",
  };
  for (const std::string& path : kept) {
    Config config = old_config(path);
    migrate_config(config);
    EXPECT_EQ(config.settings.adapter_path, path);
    EXPECT_EQ(config.settings.model, "vexil-1.1");
    EXPECT_EQ(config.schema, 3u);
  }
  // A copy of the other shipped adapter is cleared too, so the check is not tied to one profile.
  Config config = old_config(copy_of_shipped(models::adapter_profiles()[0]).string());
  migrate_config(config);
  EXPECT_EQ(config.settings.adapter_path, "");
}

// Opening a FIFO for reading waits for a writer; the migration runs before the window exists, so a
// setting that names one must not stall start-up.
TEST_F(MigrationTest, AFifoInAdapterPathDoesNotBlock) {
  const auto fifo = dir_ / "pipe.gguf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Config config = old_config(fifo.string());
  // Runs on its own thread so the wait can be bounded.
  auto migrated = std::async(std::launch::async, [&] { migrate_config(config); });
  if (migrated.wait_for(10s) == std::future_status::timeout) {
    // Release the stuck reader so the test can end, then fail.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    migrated.wait();
    FAIL() << "migrate_config opened the FIFO";
  }
  // The FIFO path is kept unchanged and the schema still moves to 3.
  EXPECT_EQ(config.settings.adapter_path, fifo.string());
  EXPECT_EQ(config.schema, 3u);
}

}  // namespace
}  // namespace tessarin::core
