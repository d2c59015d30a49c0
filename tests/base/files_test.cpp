// The file layer's atomic replace: the new bytes with the caller's mode and no temporary left behind,
// and on failure the old file intact and only a temporary of its own removed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "base/files.h"
#include "support/temp_dir.h"

namespace tessarin {
namespace {

using std::filesystem::perms;

TEST(ReplaceFile, WritesTheBytesWithTheModeAndLeavesNoTemporary) {
  const mode_t old_umask = ::umask(022);
  testing::TempDir dir;
  for (const perms mode : {perms::owner_read | perms::owner_write,
                           perms::owner_read | perms::owner_write | perms::group_read | perms::others_read}) {
    const auto path = dir / "file";
    std::filesystem::remove(path);
    ASSERT_TRUE(replace_file(path, dir / "file.tmp", "old", mode));
    ASSERT_TRUE(replace_file(path, dir / "file.tmp", "new", mode));
    EXPECT_EQ(testing::read_file(path), "new");
    EXPECT_EQ(std::filesystem::status(path).permissions(), mode);
    EXPECT_FALSE(std::filesystem::exists(dir / "file.tmp"));
  }
  ::umask(old_umask);
}

TEST(ReplaceFile, AFailedRenameRemovesItsTemporaryAndKeepsTheTarget) {
  testing::TempDir dir;
  // A folder that is not empty cannot be replaced by a file.
  testing::write_file(dir / "target" / "inside", "kept");
  const auto replaced = replace_file(dir / "target", dir / "target.tmp", "new", perms::owner_read | perms::owner_write);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().step, ReplaceStep::kRename);
  EXPECT_EQ(replaced.error().error.message, "Is a directory (os error 21)");
  EXPECT_FALSE(std::filesystem::exists(dir / "target.tmp"));
  EXPECT_EQ(testing::read_file(dir / "target" / "inside"), "kept");
}

TEST(ReplaceFile, ATemporaryItCouldNotOpenIsLeftAlone) {
  testing::TempDir dir;
  testing::write_file(dir / "file", "old");
  std::filesystem::create_directory(dir / "file.tmp");
  const auto replaced = replace_file(dir / "file", dir / "file.tmp", "new", perms::owner_read | perms::owner_write);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().step, ReplaceStep::kWriteTemporary);
  EXPECT_EQ(replaced.error().error.message, "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "file.tmp"));
  EXPECT_EQ(testing::read_file(dir / "file"), "old");
}

}  // namespace
}  // namespace tessarin
