// One running instance per user. The first launch takes an exclusive lock on "<identifier>.lock" and
// listens on the Unix-domain socket "<identifier>.sock" in the user's private runtime folder; a later
// launch finds the lock taken, connects to the socket to ask the first to show its window, and ends.
//
// The private folder is $XDG_RUNTIME_DIR, or, when that is unset, /tmp/<identifier>-<uid>, created 0700
// and refused unless it is a real folder owned by us and closed to others (another user could otherwise
// squat it or listen in our place). The listener acts only on connections from our own user id and never
// reads what they send: a launch carries no request beyond "show yourself".
//
// Threads: acquire() from the main thread at start; the Primary's calls from the thread that watches its
// descriptor (the GTK main loop).
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <variant>

#include "base/error.h"

namespace tessarin::platform {

// The per-user private runtime folder described above, created when needed.
[[nodiscard]] Result<std::filesystem::path> private_runtime_dir(std::string_view identifier);

class SingleInstancePrimary {
 public:
  SingleInstancePrimary(int lock_fd, int listen_fd);
  ~SingleInstancePrimary();
  SingleInstancePrimary(const SingleInstancePrimary&) = delete;
  SingleInstancePrimary& operator=(const SingleInstancePrimary&) = delete;

  // Readable when a later launch knocks; watch it for input.
  [[nodiscard]] int listen_fd() const { return listen_fd_; }
  // Accepts every pending connection without blocking and returns how many came from our own user.
  int accept_launches();

 private:
  const int lock_fd_;    // held open (and so locked) for the life of the process
  const int listen_fd_;
};

// The later launch's outcome: the running instance has been asked to show its window.
struct HandedOver {};

// Takes the primary role, or hands this launch over to the running instance. Fails when the runtime
// folder is unusable, or when another instance holds the lock but cannot be reached within about two
// seconds (it may be just starting: the connection is retried meanwhile).
[[nodiscard]] Result<std::variant<std::unique_ptr<SingleInstancePrimary>, HandedOver>> acquire_single_instance(
    std::string_view identifier);

}  // namespace tessarin::platform
