/*
 * Opens and accepts TCP sockets through the raw system calls with SOCK_CLOEXEC, then hands each
 * descriptor to an Asio socket or acceptor with assign.
 */
#include "platform/private_socket.h"

#include <boost/asio/error.hpp>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace tessarin::platform {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

boost::system::error_code os_error(int error_number) {
  return {error_number, boost::system::system_category()};
}

template <class Socket>
boost::system::error_code open_with_close_on_exec(Socket& socket, const tcp& protocol) {
  // The flag is part of the type argument, so the descriptor is close-on-exec from the moment it
  // exists.
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) return os_error(errno);
  boost::system::error_code ec;
  socket.assign(protocol, fd, ec);
  // On failure the descriptor is closed here so that it does not stay open with no owner.
  if (ec) ::close(fd);
  return ec;
}

}  // namespace

boost::system::error_code open_private(tcp::socket& socket, const tcp& protocol) {
  return open_with_close_on_exec(socket, protocol);
}

boost::system::error_code open_private(tcp::acceptor& acceptor, const tcp& protocol) {
  return open_with_close_on_exec(acceptor, protocol);
}

boost::system::error_code accept_pending(tcp::acceptor& acceptor, tcp::socket& socket) {
  boost::system::error_code ec;
  // accept4 must not block the thread: with nothing pending it fails at once.
  if (!acceptor.native_non_blocking()) acceptor.native_non_blocking(true, ec);
  // The accepted socket gets the acceptor's own protocol, read from its local endpoint; an error
  // from either step is returned before anything is accepted.
  const tcp protocol = ec ? tcp::v4() : acceptor.local_endpoint(ec).protocol();
  if (ec) return ec;
  for (;;) {
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      socket.assign(protocol, fd, ec);
      if (ec) ::close(fd);
      return ec;
    }
    const int error = errno;
    // A client that went away before its turn, or a signal: try the next one.
    if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
    // An empty queue is reported as Asio's would_block, the value callers test for.
    if (error == EAGAIN || error == EWOULDBLOCK) return asio::error::would_block;
    return os_error(error);
  }
}

}  // namespace tessarin::platform
