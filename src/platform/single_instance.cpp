/*
 * Decides at launch whether this process is the user's one instance. An exclusive, non-blocking
 * flock on a lock file in the private runtime folder picks the primary, which then opens a
 * non-blocking listening Unix socket; a later launch knocks on that socket until the primary
 * answers or its patience runs out. The primary drains knocks with accept_launches, counting only
 * connections whose peer credentials carry this user id.
 */
#include "platform/single_instance.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tessarin::platform {
namespace {

constexpr auto kConnectPatience = std::chrono::seconds(2);
// With 2 s of patience and 50 ms between tries, a later launch knocks about 40 times before it
// gives up.
constexpr auto kConnectRetry = std::chrono::milliseconds(50);

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path must fit sun_path together with its terminating zero, hence >= rather than >.
  if (text.size() >= sizeof address.sun_path) return fail("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Connects once and sends the knock. True when the running instance took it.
bool knock(const sockaddr_un& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool is_delivered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // MSG_NOSIGNAL turns a peer that has already closed into a failed send instead of a SIGPIPE.
  if (is_delivered) is_delivered = ::send(fd, "show\n", 5, MSG_NOSIGNAL) == 5;
  ::close(fd);
  return is_delivered;
}

Result<int> listen_on(const sockaddr_un& address) {
  ::unlink(address.sun_path);  // left behind by an instance that crashed; the lock says it is gone
  // Non-blocking, so the loop in accept_launches ends on EAGAIN instead of waiting.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail_os(errno);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(std::string("listening on ") + address.sun_path + ": " + os_error_text(error));
  }
  return fd;
}

}  // namespace

Result<std::filesystem::path> private_runtime_dir(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative or empty XDG_RUNTIME_DIR is ignored in favour of the folder under /tmp.
  if (runtime != nullptr && runtime[0] == '/') {
    std::error_code error;
    std::filesystem::create_directories(runtime, error);
    if (error) return fail(std::string("creating ") + runtime + ": " + os_error_text(error.value()));
    return std::filesystem::path(runtime);
  }

  const uid_t uid = ::getuid();
  std::filesystem::path dir = "/tmp/" + std::string(identifier) + "-" + std::to_string(uid);
  // An existing entry is accepted here and vetted below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("creating " + dir.string() + ": " + os_error_text(errno));
  }
  struct stat info {};
  // lstat, so a symbolic link at that name is judged as itself and refused rather than followed.
  if (::lstat(dir.c_str(), &info) != 0) return fail("reading " + dir.string() + ": " + os_error_text(errno));
  // Any group or other permission bit fails the check; e.g. mode 0750 is refused.
  if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 077) != 0) {
    return fail(dir.string() + " is not a private folder of this user");
  }
  return dir;
}

SingleInstancePrimary::SingleInstancePrimary(int lock_fd, int listen_fd)
    : lock_fd_(lock_fd), listen_fd_(listen_fd) {}

SingleInstancePrimary::~SingleInstancePrimary() {
  ::close(listen_fd_);
  ::close(lock_fd_);
}

int SingleInstancePrimary::accept_launches() {
  int launches = 0;
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return launches;  // EAGAIN: nobody else is waiting
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    // Connections from other users are accepted and closed without being counted.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid()) ++launches;
    ::close(fd);
  }
}

Result<std::variant<std::unique_ptr<SingleInstancePrimary>, HandedOver>> acquire_single_instance(
    std::string_view identifier) {
  auto dir = private_runtime_dir(identifier);
  if (!dir) return std::unexpected(dir.error());
  // The lock file and the socket sit side by side in the same folder, both named after the
  // identifier.
  const auto lock_path = *dir / (std::string(identifier) + ".lock");
  auto address = socket_address(*dir / (std::string(identifier) + ".sock"));
  if (!address) return std::unexpected(address.error());

  // O_CLOEXEC: a child process must not inherit the lock and keep it after we are gone.
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return fail("opening " + lock_path.string() + ": " + os_error_text(errno));
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
    auto listen_fd = listen_on(*address);
    if (!listen_fd) {
      ::close(lock_fd);
      return std::unexpected(listen_fd.error());
    }
    // The lock descriptor stays open inside the primary, so the lock is held for as long as the
    // primary lives.
    return std::make_unique<SingleInstancePrimary>(lock_fd, *listen_fd);
  }
  // errno is saved before close can change it.
  const int lock_error = errno;
  ::close(lock_fd);
  if (lock_error != EWOULDBLOCK) return fail("locking " + lock_path.string() + ": " + os_error_text(lock_error));

  // The running instance may be between taking the lock and listening.
  const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  while (!knock(*address)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("another instance is running but does not answer on " + std::string(address->sun_path));
    }
    std::this_thread::sleep_for(kConnectRetry);
  }
  return HandedOver{};
}

}  // namespace tessarin::platform
