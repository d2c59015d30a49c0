/*
 * Tests rotation of the llama-server log. The previous generation's path gets ".old" appended to
 * the name. A log is moved there only when it is larger than kLogRotateBytes. When rotation is not
 * possible, the files are left as they were.
 */
#include "runtime/server_log.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tessarin::runtime {
namespace {

using tessarin::testing::read_file;
using tessarin::testing::TempDir;
using tessarin::testing::write_file;

TEST(ServerLogTest, PreviousGenerationReplacesTheExtension) {
  EXPECT_EQ(previous_log_path("/data/logs/llama-server.log"), "/data/logs/llama-server.log.old");
}

TEST(ServerLogTest, MovesAsideOnlyALogOverTheLimit) {
  struct Case {
    uint64_t size;
    bool moved;
  };
  // The limit itself and zero stay in place; only one byte over moves. A moved log overwrites the
  // existing .old file; otherwise .old keeps its own contents.
  for (const Case c : {Case{kLogRotateBytes + 1, true}, Case{kLogRotateBytes, false}, Case{0, false}}) {
    TempDir dir;
    const auto log = dir / "llama-server.log";
    write_file(dir / "llama-server.log.old", "older generation");
    write_file(log, "");
    std::filesystem::resize_file(log, c.size);

    rotate_log_if_large(log);

    EXPECT_EQ(std::filesystem::exists(log), !c.moved) << c.size;
    const auto old_size = std::filesystem::file_size(dir / "llama-server.log.old");
    EXPECT_EQ(old_size, c.moved ? c.size : std::string("older generation").size()) << c.size;
  }
}

TEST(ServerLogTest, IgnoresWhatItCannotRotate) {
  TempDir dir;
  // A missing log is no error and creates nothing.
  rotate_log_if_large(dir / "llama-server.log");  // missing
  EXPECT_FALSE(std::filesystem::exists(dir / "llama-server.log.old"));

  // The old generation's name is taken by a non-empty folder, so the rename fails.
  const auto log = dir / "llama-server.log";
  write_file(log, "");
  std::filesystem::resize_file(log, kLogRotateBytes + 1);
  // Any failed rename leaves the log at its full size, and the call must not throw.
  write_file(dir / "llama-server.log.old" / "blocker", "x");
  rotate_log_if_large(log);
  EXPECT_EQ(std::filesystem::file_size(log), kLogRotateBytes + 1);
}

}  // namespace
}  // namespace tessarin::runtime
