/*
 * Keeps a process-wide list of the process groups of started children, guarded by one mutex. It
 * also prepares a freshly forked child to lead its own group and die with its parent.
 */
#include "platform/child_groups.h"

#include <algorithm>
#include <csignal>
#include <mutex>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace tessarin::platform {
namespace {

std::mutex& groups_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<int>& groups() {
  static std::vector<int> list;
  return list;
}

}  // namespace

bool prepare_child_after_fork(int parent_pid) noexcept {
  if (::setsid() < 0) return false;
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  // The parent may have died before the death signal was armed.
  if (::getppid() != parent_pid) ::_exit(127);
  return true;
}

void remember_child_group(int pgid) {
  std::lock_guard lock(groups_mutex());
  groups().push_back(pgid);
}

void forget_child_group(int pgid) {
  std::lock_guard lock(groups_mutex());
  std::erase(groups(), pgid);
}

void kill_child_groups() noexcept {
  std::lock_guard lock(groups_mutex());
  for (const int pgid : groups()) {
    // A pgid of 0 would make kill target the caller's own group, and 1 would target every process
    // it may signal, so both are skipped.
    if (pgid > 1) ::kill(-pgid, SIGKILL);
  }
  groups().clear();
}

}  // namespace tessarin::platform
