// TCP sockets that no child process inherits. Boost 1.81's Asio creates sockets with socket(2) and
// accept(2) without SOCK_CLOEXEC, so every process started meanwhile (the web view's helpers included,
// which keep whatever is not marked) would hold our listening port and our connections open. These
// set close-on-exec as the descriptor is made, leaving no moment in which a fork could copy it.
// Thread-safety: as for the socket or acceptor passed in.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <tuple>

namespace tessarin::platform {

// Opens `socket` for `protocol` with close-on-exec, in place of socket.open(protocol).
// REQUIRES: `socket` is not open.
[[nodiscard]] boost::system::error_code open_private(boost::asio::ip::tcp::socket& socket,
                                                     const boost::asio::ip::tcp& protocol);
[[nodiscard]] boost::system::error_code open_private(boost::asio::ip::tcp::acceptor& acceptor,
                                                     const boost::asio::ip::tcp& protocol);

// Waits for the next connection on `acceptor` and gives it as a socket with close-on-exec that runs
// on `executor`, in place of acceptor.async_accept(executor). Errors as async_accept gives them; a
// connection that its client gave up before it was accepted is skipped, as Asio does.
boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::socket>> accept_private(
    boost::asio::ip::tcp::acceptor& acceptor, boost::asio::any_io_executor executor);

}  // namespace tessarin::platform
