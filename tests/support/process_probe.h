// Helpers for tests that start real processes: waiting, with a generous bound, for a process to end or a
// file to appear, and running one coroutine to completion.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace tessarin::testing {

// The bound only matters when a test fails; passing tests end as soon as the condition holds.
inline constexpr std::chrono::seconds kPatience{20};

inline bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// True when `pid` names no live process: reaped, never ours and gone, or a zombie. Reaps it when it is
// our child (the test made itself a subreaper, so orphaned grandchildren become our children).
inline bool process_gone(int pid) {
  int status = 0;
  const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
  if (reaped == pid) return true;
  if (reaped == 0) return false;  // our child, still running
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  if (text.empty()) return true;
  const auto paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

inline bool process_ends(int pid) {
  return eventually([pid] { return process_gone(pid); });
}

// Orphans of our children are handed to this process instead of to init, so a test can reap and see them.
inline void become_subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

// The file's content once it is non-empty and ends with a line break; empty when that never happens.
inline std::string wait_for_line(const std::filesystem::path& path) {
  std::string text;
  eventually([&] {
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
    return !text.empty() && text.back() == '\n';
  });
  return text;
}

// Runs `task` on a fresh io_context on this thread and returns its result.
template <class T>
T run_task(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto result = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return result.get();
}

}  // namespace tessarin::testing
