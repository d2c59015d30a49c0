#include "platform/private_socket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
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
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) return os_error(errno);
  boost::system::error_code ec;
  socket.assign(protocol, fd, ec);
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

asio::awaitable<std::tuple<boost::system::error_code, tcp::socket>> accept_private(tcp::acceptor& acceptor,
                                                                                   asio::any_io_executor executor) {
  tcp::socket socket(executor);
  boost::system::error_code ec;
  // accept4 must not block the thread: with nothing pending it fails at once and we wait for readiness.
  if (!acceptor.native_non_blocking()) acceptor.native_non_blocking(true, ec);
  const tcp protocol = ec ? tcp::v4() : acceptor.local_endpoint(ec).protocol();
  if (ec) co_return std::tuple(ec, std::move(socket));
  for (;;) {
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      socket.assign(protocol, fd, ec);
      if (ec) ::close(fd);
      co_return std::tuple(ec, std::move(socket));
    }
    const int error = errno;
    // A client that went away before its turn, or a signal: try the next one.
    if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) co_return std::tuple(os_error(error), std::move(socket));
    auto [wait_ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (wait_ec) co_return std::tuple(wait_ec, std::move(socket));
  }
}

}  // namespace tessarin::platform
