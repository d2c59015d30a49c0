// The connection type behind ServerConnections, for the two files that speak HTTP over it. Includes
// Beast: keep it out of other headers.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace tessarin::runtime {

struct ServerStream {
  explicit ServerStream(const boost::asio::any_io_executor& executor) : stream(executor) {}
  boost::beast::tcp_stream stream;
};

}  // namespace tessarin::runtime
