/*
 * Tests acquire_single_instance, which either makes the caller the primary or hands the launch
 * over to a running primary. When the caller becomes primary, it gets a SingleInstancePrimary that
 * listens for later launches. It also tests private_runtime_dir, the fallback runtime folder. Each
 * fixture test points XDG_RUNTIME_DIR at its own temporary folder, so the socket lands there.
 * Second launches run in forked children whose exit codes report the outcome. The primary learns
 * of launches by polling its listen descriptor and then calling accept_launches, which returns how
 * many it took.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/single_instance.h"
#include "support/temp_dir.h"

namespace tessarin::platform {
namespace {

constexpr char kId[] = "app.tessarin.test";

// Exit codes of a second process: 0 handed over, 1 became primary, 2 failed.
int launch_second_process() {
  // A fork gives a separate process, as a real second launch would be; _exit skips the parent's
  // atexit handlers and static destructors in the child.
  const pid_t child = ::fork();
  if (child == 0) {
    auto outcome = acquire_single_instance(kId);
    ::_exit(!outcome ? 2 : std::holds_alternative<HandedOver>(*outcome) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal gives -1, which matches none of the expected codes.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool wait_readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  // Five-second timeout: true only when the descriptor is readable, so a lost handover fails the
  // test instead of hanging it.
  return ::poll(&entry, 1, 5000) == 1;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Each test gets its own runtime folder, the run entry of its temporary folder, so sockets of
  // different tests never meet.
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1); }
  testing::TempDir dir_;
};

TEST_F(SingleInstanceTest, ASecondLaunchHandsOverAndThePrimaryHearsIt) {
  auto first = acquire_single_instance(kId);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  // Index 0 of the variant is the primary pointer, which the first acquire is expected to get.
  auto& primary = std::get<0>(*first);
  // Nothing has connected yet, so no launches are taken.
  EXPECT_EQ(primary->accept_launches(), 0);

  EXPECT_EQ(launch_second_process(), 0);
  // The child has already exited after handing over, so poll confirms the queued connection before
  // it is taken.
  ASSERT_TRUE(wait_readable(primary->listen_fd()));
  EXPECT_EQ(primary->accept_launches(), 1);
  EXPECT_EQ(launch_second_process(), 0);
  EXPECT_EQ(launch_second_process(), 0);
  ASSERT_TRUE(wait_readable(primary->listen_fd()));
  // Two children handed over before the primary looked, and one accept_launches call takes both.
  EXPECT_EQ(primary->accept_launches(), 2);
}

TEST_F(SingleInstanceTest, TheNextLaunchAfterThePrimaryEndedBecomesPrimaryDespiteTheOldSocket) {
  {
    auto first = acquire_single_instance(kId);
    ASSERT_TRUE(first.has_value());
  }
  // The socket file is still there, as after a crash; the lock is free.
  ASSERT_TRUE(std::filesystem::exists(dir_ / "run" / "app.tessarin.test.sock"));
  // The child becomes primary, so the leftover socket file does not make it try to hand over to a
  // process that is gone.
  EXPECT_EQ(launch_second_process(), 1);
  auto again = acquire_single_instance(kId);
  ASSERT_TRUE(again.has_value());
  // The child's primary ended with the child, so the parent can become primary again as well.
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstancePrimary>>(*again));
}

TEST_F(SingleInstanceTest, AnUnusableRuntimeFolderIsAnError) {
  // A plain file sits where the runtime folder should be.
  testing::write_file(dir_ / "run", "not a folder");
  auto outcome = acquire_single_instance(kId);
  ASSERT_FALSE(outcome.has_value());
  // The error message names the failing path, found here by its run part.
  EXPECT_NE(outcome.error().message.find("run"), std::string::npos);
}

TEST(PrivateRuntimeDir, WithoutXdgRuntimeDirUsesAPrivateFolderInTmp) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old != nullptr ? old : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  // The pid in the id keeps concurrent runs of this test apart.
  const std::string id = "app.tessarin.test-" + std::to_string(::getpid());
  // Layout /tmp/<id>-<uid>; e.g. id app.tessarin.test-4242 with uid 1000 gives
  // /tmp/app.tessarin.test-4242-1000.
  const std::filesystem::path expected = "/tmp/" + id + "-" + std::to_string(::getuid());
  auto dir = private_runtime_dir(id);
  ASSERT_TRUE(dir.has_value()) << dir.error().message;
  EXPECT_EQ(*dir, expected);
  // Masking with perms::all drops the special bits, so the folder must be exactly owner read,
  // write and execute (0700).
  EXPECT_EQ(std::filesystem::status(expected).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // A folder open to others is refused: someone else could have made it.
  std::filesystem::permissions(expected, std::filesystem::perms::all);
  // The refused folder is still there afterwards, so it is removed before the next case reuses the
  // path.
  EXPECT_FALSE(private_runtime_dir(id).has_value());
  std::filesystem::remove(expected);
  // So is a symbolic link in its place.
  std::filesystem::create_directory_symlink("/tmp", expected);
  EXPECT_FALSE(private_runtime_dir(id).has_value());
  std::filesystem::remove(expected);
  if (old != nullptr) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace tessarin::platform
