/*
 * Tests ChildProcess on Linux: starting a program from a ChildSpec, reporting start failures as
 * errors, waiting for and describing the exit, and killing the child's process group. A ChildSpec
 * gives the program, its arguments, environment changes, working folder, an output descriptor and
 * an optional error descriptor. Waits are coroutines: run_task drives one to its end, and the race
 * tests pit a wait against a timer with the || operator of awaitable_operators. Tests that watch
 * grandchildren call become_subreaper first. The last test checks that short, repeatedly cancelled
 * waits never report an exit that did not happen.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/child_groups.h"
#include "support/process_probe.h"
#include "support/temp_dir.h"

namespace tessarin::platform {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using tessarin::testing::read_file;
using tessarin::testing::TempDir;
using tessarin::testing::write_file;
using ::testing::HasSubstr;
using ::testing::Not;

// Makes the script readable, writable and executable for its owner only; exec needs the execute
// bit.
std::filesystem::path write_script(const TempDir& dir, std::string_view name, std::string_view body) {
  const auto path = dir / name;
  write_file(path, "#!/bin/sh\n" + std::string(body));
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// Drives the wait to its end and returns its result; tests call it again on a finished child to
// show the status is still there.
Result<ExitStatus> wait_blocking(const ChildProcess& child) { return testing::run_task(child.wait()); }

class ChildProcessTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(ChildProcessTest, PassesArgumentsEnvironmentAndWorkingFolder) {
  ::setenv("TESSARIN_TEST_INHERITED", "kept", 1);
  ::setenv("TESSARIN_TEST_REPLACED", "old", 1);
  // The script prints each argument on its own line, its working folder, the TESSARIN_TEST_
  // variables sorted, and what its standard input points to.
  const auto script = write_script(dir_, "show.sh",
                                   "for a in \"$@\"; do echo \"arg=$a\"; done\n"
                                   "pwd\n"
                                   "env | grep '^TESSARIN_TEST_' | sort\n"
                                   "readlink /proc/$$/fd/0\n");
  std::filesystem::create_directories(dir_ / "work");
  auto output = open_child_output(dir_ / "out.txt", OutputMode::kTruncate);
  ASSERT_TRUE(output) << output.error().message;

  // The quoted words, "$HOME;*" and the empty string must each reach the script as one literal
  // argument, with nothing expanding or dropping them.
  ChildSpec spec{script,
                 {"two words", "$HOME;*", ""},
                 {{"TESSARIN_TEST_REPLACED", "new"}, {"TESSARIN_TEST_ADDED", "a=b"}},
                 dir_ / "work",
                 output->get()};
  auto child = ChildProcess::start(spec);
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_EQ(wait_blocking(*child), (ExitStatus{false, 0}));

  // Inherited variables stay, listed ones replace or add, and standard input is /dev/null since
  // the spec gives none.
  const std::string expected = "arg=two words\narg=$HOME;*\narg=\n" + (dir_ / "work").string() +
                               "\nTESSARIN_TEST_ADDED=a=b\nTESSARIN_TEST_INHERITED=kept\n"
                               "TESSARIN_TEST_REPLACED=new\n/dev/null\n";
  EXPECT_EQ(read_file(dir_ / "out.txt"), expected);
}

TEST_F(ChildProcessTest, StandardOutputAndErrorGoWhereTheyAreSent) {
  // Three hundred interleaved lines on each stream, so two separate offsets into one file would
  // visibly overwrite each other.
  const auto script = write_script(dir_, "talk.sh",
                                   "i=0; while [ $i -lt 300 ]; do echo \"out $i\"; echo \"err $i\" >&2; "
                                   "i=$((i+1)); done\n");
  std::string both, outs, errs;
  for (int i = 0; i < 300; ++i) {
    outs += "out " + std::to_string(i) + "\n";
    errs += "err " + std::to_string(i) + "\n";
    both += "out " + std::to_string(i) + "\nerr " + std::to_string(i) + "\n";
  }
  enum class Error { kSameDescriptor, kSecondDescriptor, kOtherFile };
  struct Case {
    OutputMode mode;
    Error error;
    std::string log;
    std::string other_file;
  };
  // One descriptor for both, or a second descriptor of the same open file: either way one offset, so
  // no line overwrites another.
  for (const Case& c : {Case{OutputMode::kAppend, Error::kSameDescriptor, "earlier\n" + both, ""},
                        Case{OutputMode::kTruncate, Error::kSecondDescriptor, both, ""},
                        Case{OutputMode::kTruncate, Error::kOtherFile, outs, errs}}) {
    // Reset before each case; only kAppend keeps the earlier line.
    write_file(dir_ / "log.txt", "earlier\n");
    write_file(dir_ / "other.txt", "");
    auto output = open_child_output(dir_ / "log.txt", c.mode);
    ASSERT_TRUE(output);
    // Stays empty for kSameDescriptor, and the expected log then shows standard error joining the
    // output descriptor.
    UniqueFd error;
    if (c.error == Error::kSecondDescriptor) {
      auto copy = duplicate_descriptor(output->get());
      ASSERT_TRUE(copy) << copy.error().message;
      error = std::move(*copy);
    } else if (c.error == Error::kOtherFile) {
      error = std::move(open_child_output(dir_ / "other.txt", OutputMode::kTruncate).value());
    }
    // Positional fields: program, arguments, environment, working folder, output descriptor.
    ChildSpec spec{script, {}, {}, {}, output->get()};
    spec.error_fd = error.get();
    auto child = ChildProcess::start(spec);
    ASSERT_TRUE(child) << child.error().message;
    ASSERT_TRUE(wait_blocking(*child));
    EXPECT_EQ(read_file(dir_ / "log.txt"), c.log) << static_cast<int>(c.error);
    EXPECT_EQ(read_file(dir_ / "other.txt"), c.other_file) << static_cast<int>(c.error);
  }
}

TEST_F(ChildProcessTest, InheritsNoDescriptorsOfTheParent) {
  // A descriptor opened without close-on-exec, as a library might leave one.
  write_file(dir_ / "sentinel-file", "x");
  // Plain open without O_CLOEXEC, so only the child start-up itself can keep this descriptor out
  // of the child.
  UniqueFd sentinel(::open((dir_ / "sentinel-file").c_str(), O_RDONLY));
  ASSERT_TRUE(sentinel.valid());
  const auto script = write_script(dir_, "fds.sh", "for f in /proc/$$/fd/*; do readlink \"$f\"; done\n");
  auto output = open_child_output(dir_ / "fds.txt", OutputMode::kTruncate);
  ASSERT_TRUE(output);
  auto child = ChildProcess::start(ChildSpec{script, {}, {}, {}, output->get()});
  ASSERT_TRUE(child);
  ASSERT_TRUE(wait_blocking(*child));
  const std::string fds = read_file(dir_ / "fds.txt");
  EXPECT_THAT(fds, Not(HasSubstr("sentinel-file")));
  EXPECT_THAT(fds, Not(HasSubstr("pipe:")));  // nor the start-up error pipe
}

TEST_F(ChildProcessTest, ReportsStartFailuresAsErrors) {
  write_file(dir_ / "not-executable", "#!/bin/sh\nexit 0\n");
  write_file(dir_ / "garbage",
             "\x7f"
             "not a program");
  std::filesystem::permissions(dir_ / "garbage", std::filesystem::perms::owner_all);
  struct Case {
    std::filesystem::path program;
    std::filesystem::path working_dir;
    std::string error;
  };
  // Each reason reaches the parent as an error message with the system text and errno. A folder
  // given as the program gives permission denied, and a bad working folder is named in its
  // message.
  const std::vector<Case> cases = {
      {dir_ / "missing", {}, "No such file or directory (os error 2)"},
      {dir_ / "not-executable", {}, "Permission denied (os error 13)"},
      {dir_ / "garbage", {}, "Exec format error (os error 8)"},
      {dir_.path(), {}, "Permission denied (os error 13)"},
      {"/bin/true", dir_ / "no-such-folder",
       "working folder " + (dir_ / "no-such-folder").string() + ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    // An output descriptor of -1 is used where the child's output is not needed.
    auto child = ChildProcess::start(ChildSpec{c.program, {}, {}, c.working_dir, -1});
    ASSERT_FALSE(child) << c.program;
    EXPECT_EQ(child.error().message, c.error) << c.program;
  }
}

TEST_F(ChildProcessTest, TellsHowTheChildEnded) {
  struct Case {
    std::string body;
    ExitStatus status;
    std::string text;
  };
  // A child ended by a signal reports true and the signal number, and its text adds the signal's
  // name.
  const std::vector<Case> cases = {
      {"exit 0\n", {false, 0}, "exit code: 0"},
      {"exit 3\n", {false, 3}, "exit code: 3"},
      {"exit 255\n", {false, 255}, "exit code: 255"},
      {"kill -SEGV $$\n", {true, SIGSEGV}, "signal: 11 (SIGSEGV)"},
      {"kill -KILL $$\n", {true, SIGKILL}, "signal: 9 (SIGKILL)"},
  };
  for (const auto& c : cases) {
    auto child = ChildProcess::start(ChildSpec{write_script(dir_, "end.sh", c.body), {}, {}, {}, -1});
    ASSERT_TRUE(child);
    auto status = wait_blocking(*child);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(*status, c.status) << c.body;
    EXPECT_EQ(exit_status_text(*status), c.text);
    // Waiting again, and peeking, see the same status: nothing was reaped.
    EXPECT_EQ(wait_blocking(*child), *status);
    EXPECT_EQ(child->exit_status(), *status);
  }
}

TEST_F(ChildProcessTest, WaitCanLoseARaceAndTheChildThenBeKilled) {
  auto child = ChildProcess::start(ChildSpec{"/bin/sleep", {"1000"}, {}, {}, -1});
  ASSERT_TRUE(child);
  // Races a wait on sleep 1000 against a 5 ms timer; winner.index() is 1 when the timer ends
  // first.
  const auto first = testing::run_task([&]() -> asio::awaitable<int> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
    auto winner = co_await (child->wait() || timer.async_wait(asio::use_awaitable));
    co_return static_cast<int>(winner.index());
  }());
  EXPECT_EQ(first, 1);  // the timer; the cancelled wait left nothing behind
  // exit_status only peeks, and stays empty while the child runs.
  EXPECT_FALSE(child->exit_status());
  child->kill_group();
  // The wait after kill_group sees SIGKILL, so the cancelled wait did not spoil later ones.
  EXPECT_EQ(wait_blocking(*child), (ExitStatus{true, SIGKILL}));
}

TEST_F(ChildProcessTest, KillGroupEndsTheGrandchildren) {
  testing::become_subreaper();
  const auto script = write_script(dir_, "fork.sh", "sleep 1000 &\necho $!\nwait\n");
  auto output = open_child_output(dir_ / "pid.txt", OutputMode::kTruncate);
  ASSERT_TRUE(output);
  auto child = ChildProcess::start(ChildSpec{script, {}, {}, {}, output->get()});
  ASSERT_TRUE(child);
  // The script prints the background sleep's pid as its first line.
  const int grandchild = std::stoi(testing::wait_for_line(dir_ / "pid.txt"));
  ASSERT_FALSE(testing::process_gone(grandchild));

  child->kill_group();
  EXPECT_TRUE(testing::process_ends(grandchild));
  EXPECT_EQ(wait_blocking(*child), (ExitStatus{true, SIGKILL}));
  ::kill(grandchild, SIGKILL);  // leave nothing behind should the test fail
}

// The handle ends at the closing brace. A zombie still answers kill(pid, 0), so ESRCH afterwards
// shows the child was reaped as well as killed.
TEST_F(ChildProcessTest, DestroyingTheHandleKillsAndReapsTheChild) {
  int pid = -1;
  {
    auto child = ChildProcess::start(ChildSpec{"/bin/sleep", {"1000"}, {}, {}, -1});
    ASSERT_TRUE(child);
    pid = child->pid();
    ASSERT_EQ(::kill(pid, 0), 0);
  }
  // Reaped, not a zombie: the pid names no process of ours any more.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// The program's orderly end kills the groups of the children it still owns, with whatever they started.
TEST_F(ChildProcessTest, TheProgramsEndKillsTheGroupsOfItsChildren) {
  testing::become_subreaper();
  auto output = open_child_output(dir_ / "grandchild.txt", OutputMode::kTruncate);
  ASSERT_TRUE(output);
  const auto script = write_script(dir_, "parent.sh", "sleep 1000 &\necho $!\nwait\n");
  auto child = ChildProcess::start(ChildSpec{script, {}, {}, {}, output->get()});
  ASSERT_TRUE(child) << child.error().message;
  const int grandchild = std::stoi(testing::wait_for_line(dir_ / "grandchild.txt"));

  // Works on the remembered groups without using the handle, so the test polls exit_status, since
  // nothing else waits.
  kill_child_groups();
  EXPECT_TRUE(testing::eventually([&] { return child->exit_status().has_value(); }));
  EXPECT_EQ(child->exit_status(), (ExitStatus{true, SIGKILL}));
  EXPECT_TRUE(testing::process_ends(grandchild));
  ::kill(grandchild, SIGKILL);  // leave nothing behind should the test fail
}

TEST_F(ChildProcessTest, ChildDiesWhenItsParentIsKilled) {
  testing::become_subreaper();
  auto output = open_child_output(dir_ / "starter.txt", OutputMode::kTruncate);
  ASSERT_TRUE(output);
  // The starter runs /bin/sleep 1000 and writes the grandchild's pid to its output.
  auto starter =
      ChildProcess::start(ChildSpec{TESSARIN_CHILD_STARTER, {"/bin/sleep", "1000"}, {}, {}, output->get()});
  ASSERT_TRUE(starter) << starter.error().message;
  const int grandchild = std::stoi(testing::wait_for_line(dir_ / "starter.txt"));
  ASSERT_FALSE(testing::process_gone(grandchild));

  // Only the parent is killed: the grandchild leads a session of its own, so no group kill reaches it.
  ASSERT_EQ(::kill(starter->pid(), SIGKILL), 0);
  EXPECT_TRUE(testing::process_ends(grandchild));
  ::kill(grandchild, SIGKILL);  // leave nothing behind should the test fail
}

}  // namespace
}  // namespace tessarin::platform

namespace tessarin::platform {
namespace {

// Many short waits on a running child, on several threads, while sockets and other children come and
// go (as in the model server's loading loop, which probes over a new connection every time): none may
// report an exit that did not happen. The reactor recycles its per-descriptor records, so a readiness
// event of a closed socket can land on a new exit watch.
TEST_F(ChildProcessTest, RacingWaitsNeverInventAnExit) {
  // A long-running child whose waits must always lose to the timer.
  auto running = ChildProcess::start(ChildSpec{"/bin/sleep", {"1000"}, {}, {}, -1});
  ASSERT_TRUE(running);
  asio::thread_pool pool(3);
  // Port 0 lets the system pick a free loopback port.
  asio::ip::tcp::acceptor acceptor(pool, {asio::ip::address_v4::loopback(), 0});
  int invented = 0;
  const auto round_trip = [&]() -> asio::awaitable<void> {
    asio::ip::tcp::socket client(co_await asio::this_coro::executor);
    co_await client.async_connect(acceptor.local_endpoint(), asio::as_tuple(asio::use_awaitable));
    auto [accept_error, server] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    // The accepted socket is closed at once, so the client's one-byte read ends and a descriptor
    // is released for reuse.
    if (!accept_error) server.close();
    char byte = 0;
    co_await client.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
  };
  const auto task = [&]() -> asio::awaitable<void> {
    for (int round = 0; round < 200; ++round) {
      co_await round_trip();
      // The timer grows from 100 to 1095 microseconds over the 200 rounds, so the wait is
      // cancelled at many different moments.
      asio::steady_timer tick(co_await asio::this_coro::executor, std::chrono::microseconds(100 + round * 5));
      auto first = co_await (running->wait() || tick.async_wait(asio::use_awaitable));
      // Index 0 means the wait ended first, which would be an exit reported for a child still
      // sleeping.
      if (first.index() == 0) ++invented;
    }
  };
  // On a strand, as the program runs its tasks: the two waits of a || may otherwise end at once.
  asio::co_spawn(asio::make_strand(pool), task(), asio::use_future).get();
  EXPECT_EQ(invented, 0);
  // The child must still be running after all rounds.
  EXPECT_FALSE(running->exit_status());
}

}  // namespace
}  // namespace tessarin::platform
