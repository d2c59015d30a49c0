// Child processes end with the program. Every child that the program starts runs in a process group of
// its own and is killed by the kernel when the program dies (PR_SET_PDEATHSIG); when the program ends in
// order, it kills every group it still remembers. A grandchild whose own parent crashed is out of reach:
// the death signal is not inherited.
//
// Thread-safety: remember/forget/kill from any thread; prepare_child_after_fork only in a freshly forked
// child, where it is async-signal-safe.
#pragma once

namespace tessarin::platform {

// In the child, between fork and exec: a new session (so a process group of its own and no controlling
// terminal), SIGKILL when the parent thread ends, and an immediate _exit(127) when the parent
// (`parent_pid`) is already gone. False, with errno set, when the session or the death signal could not
// be set up. Fork only from threads that live as long as the program (the runtime's threads do): the
// death signal follows the forking thread. ChildProcess (child_process.h) calls it for every child.
[[nodiscard]] bool prepare_child_after_fork(int parent_pid) noexcept;

// The parent keeps the group of each child it started until the child is about to be reaped (after
// that its number may name a stranger's group). ChildProcess does both for its children.
void remember_child_group(int pgid);
void forget_child_group(int pgid);

// SIGKILL to every remembered group; called once the program has decided to end.
void kill_child_groups() noexcept;

}  // namespace tessarin::platform
