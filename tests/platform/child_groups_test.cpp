#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/child_groups.h"

namespace tessarin::platform {
namespace {

// A process that has ended but is not reaped yet (by us, or by whoever inherited it) is a zombie.
bool is_zombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto end_of_name = line.rfind(')');
  return end_of_name != std::string::npos && line.size() > end_of_name + 2 && line[end_of_name + 2] == 'Z';
}

bool is_gone(pid_t pid) {
  // Up to five seconds for the kernel to deliver the signal.
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid || ::kill(pid, 0) != 0 || is_zombie(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

pid_t start_sleeper(pid_t parent) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (!prepare_child_after_fork(parent)) ::_exit(126);
    ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return child;
}

TEST(ChildGroups, KillingTheRememberedGroupsEndsTheChildren) {
  const pid_t child = start_sleeper(::getpid());
  ASSERT_GT(child, 0);
  // The child runs in a group of its own.
  for (int i = 0; i < 100 && ::getpgid(child) != child; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(::getpgid(child), child);
  remember_child_group(child);
  kill_child_groups();
  EXPECT_TRUE(is_gone(child));
}

TEST(ChildGroups, AChildDiesWithItsParent) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t parent = ::fork();
  if (parent == 0) {
    const pid_t child = start_sleeper(::getpid());
    ::write(pipe_fds[1], &child, sizeof child);
    ::pause();
    ::_exit(0);
  }
  pid_t child = 0;
  ASSERT_EQ(::read(pipe_fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  EXPECT_TRUE(is_gone(child));
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace tessarin::platform
