#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "platform/child_groups.h"

extern char** environ;

namespace tessarin::platform {
namespace {

namespace asio = boost::asio;

// What the child reports through the error pipe when it cannot reach exec.
enum class Stage : int { kSetup, kWorkingDir, kExec };
struct ChildFailure {
  Stage stage;
  int error_number;
};

// The argument and environment arrays for execve, built before fork: the child of a threaded program
// may only make async-signal-safe calls, so it must not allocate.
struct ExecArrays {
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

bool same_name(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

ExecArrays build_exec_arrays(const ChildSpec& spec) {
  ExecArrays arrays;
  arrays.strings.push_back(spec.program.string());
  for (const auto& argument : spec.arguments) arrays.strings.push_back(argument);
  const size_t argument_count = arrays.strings.size();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    bool replaced = false;
    for (const auto& [name, value] : spec.environment) replaced = replaced || same_name(*entry, name);
    if (!replaced) arrays.strings.emplace_back(*entry);
  }
  for (const auto& [name, value] : spec.environment) arrays.strings.push_back(name + "=" + value);
  // Pointers are taken only now: the vector no longer grows.
  for (size_t i = 0; i < arrays.strings.size(); ++i) {
    (i < argument_count ? arrays.argv : arrays.envp).push_back(arrays.strings[i].data());
  }
  arrays.argv.push_back(nullptr);
  arrays.envp.push_back(nullptr);
  return arrays;
}

// From here to the end of run_child: code that runs in the forked child. Async-signal-safe calls only.
[[noreturn]] void report_and_exit(int error_pipe, Stage stage) {
  const ChildFailure failure{stage, errno};
  [[maybe_unused]] ssize_t ignored = ::write(error_pipe, &failure, sizeof failure);
  ::_exit(127);
}

// Moves `fd` to a number of at least 3, so that placing 0, 1 and 2 cannot overwrite it.
int above_standard(int fd, int error_pipe) {
  if (fd >= 3) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) report_and_exit(error_pipe, Stage::kSetup);
  return moved;
}

void place(int fd, int target, int error_pipe) {
  if (::dup2(fd, target) < 0) report_and_exit(error_pipe, Stage::kSetup);
}

[[noreturn]] void run_child(const ExecArrays& arrays, const char* working_dir, int output_fd, int error_fd,
                            int error_pipe, pid_t parent) {
  error_pipe = above_standard(error_pipe, error_pipe);
  sigset_t no_signals;
  ::sigemptyset(&no_signals);
  ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
  ::signal(SIGPIPE, SIG_DFL);  // exec keeps an ignored signal ignored
  if (!prepare_child_after_fork(parent)) report_and_exit(error_pipe, Stage::kSetup);

  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) report_and_exit(error_pipe, Stage::kSetup);
  null_fd = above_standard(null_fd, error_pipe);
  const int out = output_fd >= 0 ? above_standard(output_fd, error_pipe) : null_fd;
  const int err = error_fd >= 0 ? above_standard(error_fd, error_pipe) : out;
  place(null_fd, 0, error_pipe);
  place(out, 1, error_pipe);
  place(err, 2, error_pipe);

  if (working_dir != nullptr && ::chdir(working_dir) != 0) report_and_exit(error_pipe, Stage::kWorkingDir);
  // Everything above 2 closes at exec, the error pipe included, whatever flags it was opened with.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) report_and_exit(error_pipe, Stage::kSetup);
  ::execve(arrays.argv[0], arrays.argv.data(), arrays.envp.data());
  report_and_exit(error_pipe, Stage::kExec);
}

Error failure_error(const ChildFailure& failure, const ChildSpec& spec) {
  switch (failure.stage) {
    case Stage::kWorkingDir:
      return Error{os_error_text(failure.error_number)}.with_context(
          fmt::format("working folder {}", spec.working_dir.string()));
    case Stage::kSetup:
      return Error{os_error_text(failure.error_number)}.with_context("preparing the child process");
    case Stage::kExec:
      break;
  }
  return Error{os_error_text(failure.error_number)};
}

// Reads the child's failure report; nothing arrives when exec succeeded (the pipe closed at exec).
std::optional<ChildFailure> read_failure(int fd) {
  ChildFailure failure{};
  size_t got = 0;
  while (got < sizeof failure) {
    const ssize_t n = ::read(fd, reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == 0) return std::nullopt;
  if (got < sizeof failure) failure = ChildFailure{Stage::kSetup, EPIPE};
  return failure;
}

std::optional<ExitStatus> to_exit_status(const siginfo_t& info) {
  if (info.si_pid == 0) return std::nullopt;
  if (info.si_code == CLD_EXITED) return ExitStatus{false, info.si_status};
  return ExitStatus{true, info.si_status};
}

}  // namespace

Result<UniqueFd> open_child_output(const std::filesystem::path& path, OutputMode mode) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == OutputMode::kAppend ? O_APPEND : O_TRUNC);
  UniqueFd fd(::open(path.c_str(), flags, 0600));
  if (!fd.valid()) return fail_os(errno);
  return fd;
}

Result<UniqueFd> duplicate_descriptor(int fd) {
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) return fail_os(errno);
  return copy;
}

std::string exit_status_text(ExitStatus status) {
  if (!status.signalled) return fmt::format("exit code: {}", status.value);
  const char* name = ::sigabbrev_np(status.value);
  if (name == nullptr) return fmt::format("signal: {}", status.value);
  return fmt::format("signal: {} (SIG{})", status.value, name);
}

Result<ChildProcess> ChildProcess::start(const ChildSpec& spec) {
  const ExecArrays arrays = build_exec_arrays(spec);
  const std::string working_dir = spec.working_dir.string();
  const char* working_dir_or_null = working_dir.empty() ? nullptr : working_dir.c_str();

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail_os(errno);
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return fail_os(errno);
  if (pid == 0) run_child(arrays, working_dir_or_null, spec.output_fd, spec.error_fd, write_end.get(), parent);

  write_end.reset();
  // pidfd_open is called directly: glibc 2.36's <sys/pidfd.h> lacks extern "C" for C++.
  // The child cannot be reaped by anyone else, so the pid still names it here even if it already ended.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const int pidfd_error = errno;
  const std::optional<ChildFailure> failure = read_failure(read_end.get());
  if (failure || !pidfd.valid()) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (failure) return std::unexpected(failure_error(*failure, spec));
    return fail_os(pidfd_error);
  }
  // The child leads its own group (its session), so its pid is the group's id.
  remember_child_group(pid);
  return ChildProcess(pid, std::move(pidfd));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { end(); }

void ChildProcess::end() {
  if (!pidfd_.valid()) return;
  kill_group();
  // Before the reap: until then the unreaped child keeps its number from being given to anyone else.
  forget_child_group(pid_);
  siginfo_t info{};
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info, WEXITED) != 0 &&
         errno == EINTR) {
  }
  pidfd_.reset();
  pid_ = -1;
}

std::optional<ExitStatus> ChildProcess::exit_status() const {
  auto status = peek_exit();
  return status ? *status : std::nullopt;
}

Result<std::optional<ExitStatus>> ChildProcess::peek_exit() const {
  if (!pidfd_.valid()) return fail("the child process was already released");
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
               WEXITED | WNOHANG | WNOWAIT) != 0) {
    return fail_os(errno);
  }
  return to_exit_status(info);
}

asio::awaitable<Result<ExitStatus>> ChildProcess::wait() const {
  // The watch borrows the pidfd and must hand it back, not close it, on every way out (the task may
  // also be destroyed while it waits).
  asio::posix::stream_descriptor exit_watch(co_await asio::this_coro::executor);
  boost::system::error_code assign_error;
  exit_watch.assign(pidfd_.get(), assign_error);
  if (assign_error) {
    co_return std::unexpected(Error{assign_error.message()}.with_context("waiting for the child process"));
  }
  struct GiveBack {
    asio::posix::stream_descriptor& watch;
    ~GiveBack() { static_cast<void>(watch.release()); }
  } give_back{exit_watch};
  for (;;) {
    auto status = peek_exit();
    if (!status) co_return std::unexpected(status.error().with_context("waiting for the child process"));
    if (*status) co_return **status;
    // A pidfd turns readable when the process exits. The reactor may also report readiness that is
    // not there (a wait is only a hint), hence the loop.
    auto [ec] = co_await exit_watch.async_wait(asio::posix::descriptor_base::wait_read,
                                               asio::as_tuple(asio::use_awaitable));
    if (ec) co_return fail(ec.message());
  }
}

void ChildProcess::kill_group() const {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);  // in case the child moved itself to another group
}

}  // namespace tessarin::platform
