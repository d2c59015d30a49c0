// Child processes: start a program directly (never through a shell), wait for its exit without holding
// a thread, and kill it together with whatever it started.
//
// Every child runs in a new session, so it leads its own process group and has no controlling terminal.
// Its standard input is /dev/null, its standard output and error both go to one given descriptor (or to
// /dev/null), it inherits no other descriptor of ours (not the bridge's socket, not another child's
// log), its signal mask is empty and SIGPIPE is back at its default. It gets the parent-death signal
// SIGKILL, so it dies when the program dies, also when the program is killed; and its group is
// remembered (child_groups.h) while the ChildProcess owns it, so that the program's orderly end kills
// whatever of that group is left.
//
// The parent-death signal follows the *thread* that forked, not the process: start children only from
// threads that live as long as the program (the async runtime's workers, the main thread), never from a
// short-lived helper thread, or the child is killed as soon as that thread ends.
//
// A ChildProcess owns its child until it is destroyed. The child is not reaped before that, so its pid
// and process group id cannot be given to a stranger while we may still signal them. Destroying it
// kills the group and reaps the child. Nothing else in the program may reap children (no waitpid(-1),
// no SIGCHLD set to SIG_IGN).
//
// Thread-safety: one ChildProcess is used by one task at a time; different ones are independent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace tessarin::platform {

enum class OutputMode { kAppend, kTruncate };

// Opens `path` as a child's standard output and error: created with mode 0600 when missing, then
// appended to or truncated. On failure: the OS error text.
[[nodiscard]] Result<UniqueFd> open_child_output(const std::filesystem::path& path, OutputMode mode);

// A second descriptor for the same open file (close-on-exec), sharing its offset: two streams written
// through the two interleave instead of overwriting each other. On failure: the OS error text.
[[nodiscard]] Result<UniqueFd> duplicate_descriptor(int fd);

struct ChildSpec {
  std::filesystem::path program;       // run as it stands: no PATH search, no shell; also argv[0]
  std::vector<std::string> arguments;  // argv[1] onwards, each passed as one argument
  // Added to the inherited environment; an inherited variable of the same name is replaced, not
  // duplicated. The program's own environment is never changed (other threads read it).
  std::vector<std::pair<std::string, std::string>> environment;
  std::filesystem::path working_dir;  // empty: the program's current folder
  int output_fd = -1;                 // borrowed, for standard output and error; -1: /dev/null
  int error_fd = -1;                  // borrowed, for standard error alone; -1: as output_fd
};

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
  bool signalled = false;
  int value = 0;  // the exit code (0-255), or the signal number when signalled

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// "exit code: 3" for an exit, "signal: 11 (SIGSEGV)" for a signal.
[[nodiscard]] std::string exit_status_text(ExitStatus status);

class ChildProcess {
 public:
  // Starts the program and returns once it runs, that is once exec has succeeded. A program that cannot
  // be run (missing, not executable, not a format the system runs) or a working folder that cannot be
  // entered comes back as an error with the OS text, never as an early exit; no child is left behind.
  // REQUIRES: called from a long-lived thread (see the top of this file).
  [[nodiscard]] static Result<ChildProcess> start(const ChildSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the process group and reaps the child. Blocks only for as long as the kernel takes to end a
  // killed process; a caller that wants no wait at all ends the child first (kill_group, then wait).
  ~ChildProcess();

  [[nodiscard]] int pid() const { return pid_; }

  // Waits until the child has exited, without reaping it; completes at once when it already has.
  // Supports per-operation cancellation (it can be one side of `a || b`); a cancelled or failed wait
  // gives an error. REQUIRES: the ChildProcess outlives the wait, and no other wait() on it is pending.
  [[nodiscard]] boost::asio::awaitable<Result<ExitStatus>> wait() const;

  // The exit status when the child has exited, nothing while it runs. Does not block or reap.
  [[nodiscard]] std::optional<ExitStatus> exit_status() const;

  // SIGKILL to the child's process group: the child and every descendant that stayed in its group.
  // Failures are ignored (the group may already be gone). May be called while a wait() is pending.
  void kill_group() const;

 private:
  ChildProcess(int pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  void end();
  [[nodiscard]] Result<std::optional<ExitStatus>> peek_exit() const;

  int pid_ = -1;
  UniqueFd pidfd_;  // refers to the child even after it exits, until it is reaped
};

}  // namespace tessarin::platform
