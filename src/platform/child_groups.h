// Child processes end with the program. Every child that the program starts runs in a process group of
// its own and is killed by the kernel when the program dies (PR_SET_PDEATHSIG); when the program ends in
// order, it kills every group it still remembers. A grandchild whose own parent crashed is out of reach:
// the death signal is not inherited.
//
// Thread-safety: remember/forget/kill from any thread; prepare_child_after_fork only in a freshly forked
// child, where it is async-signal-safe.
#pragma once

namespace tessarin::platform {

// In the child, between fork and exec: a process group of its own, SIGKILL when the parent thread ends,
// and an immediate end when the parent (`parent_pid`) is already gone. Fork only from threads that live
// as long as the program (the runtime's threads do): the death signal follows the forking thread.
void prepare_child_after_fork(int parent_pid) noexcept;

// The parent keeps the group of each child it started until the child has been waited for.
void remember_child_group(int pgid);
void forget_child_group(int pgid);

// SIGKILL to every remembered group; called once the program has decided to end.
void kill_child_groups() noexcept;

}  // namespace tessarin::platform
