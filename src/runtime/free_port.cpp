/*
 * Asks the system for a free loopback TCP port by binding a short-lived listener to port 0 and
 * reading back the port it chose.
 */
#include "runtime/free_port.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/private_socket.h"

namespace tessarin::runtime {
namespace {

namespace asio = boost::asio;

Error to_error(const boost::system::error_code& ec) {
  // Errors in the system category get the OS text for their code; other errors use Boost's
  // message.
  if (ec.category() == boost::system::system_category()) return Error{os_error_text(ec.value())};
  return Error{ec.message()};
}

}  // namespace

Result<uint16_t> find_free_loopback_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io);
  const asio::ip::tcp::endpoint any_port(asio::ip::address_v4::loopback(), 0);
  boost::system::error_code ec = platform::open_private(listener, any_port.protocol());
  // Each step runs only after the previous one succeeded, so `ec` holds the first failure.
  if (!ec) listener.bind(any_port, ec);
  if (!ec) listener.listen(128, ec);
  if (ec) return std::unexpected(to_error(ec));
  const auto bound = listener.local_endpoint(ec);
  if (ec) return std::unexpected(to_error(ec));
  return bound.port();
}

}  // namespace tessarin::runtime
