// TCP sockets that no child process inherits. Boost 1.81's Asio creates sockets with socket(2) and
// accept(2) without SOCK_CLOEXEC, so every process started meanwhile (the web view's helpers included,
// which keep whatever is not marked) would hold our listening port and our connections open. These
// set close-on-exec as the descriptor is made, leaving no moment in which a fork could copy it.
// Thread-safety: as for the socket or acceptor passed in.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace tessarin::platform {

// Opens `socket` for `protocol` with close-on-exec, in place of socket.open(protocol).
// REQUIRES: `socket` is not open.
[[nodiscard]] boost::system::error_code open_private(boost::asio::ip::tcp::socket& socket,
                                                     const boost::asio::ip::tcp& protocol);
[[nodiscard]] boost::system::error_code open_private(boost::asio::ip::tcp::acceptor& acceptor,
                                                     const boost::asio::ip::tcp& protocol);

// Takes the next connection already waiting on `acceptor`, without blocking, as a socket with
// close-on-exec that runs on `executor`, in place of acceptor.accept(socket). would_block when none
// waits; other errors as accept gives them. A connection that its client gave up before it was accepted
// is skipped, as Asio does.
// REQUIRES: `socket` is not open.
[[nodiscard]] boost::system::error_code accept_pending(boost::asio::ip::tcp::acceptor& acceptor,
                                                       boost::asio::ip::tcp::socket& socket);

}  // namespace tessarin::platform
