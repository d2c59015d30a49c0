// One bridge connection: reads requests one after another, puts each through the guard and its route,
// and writes the reply. Internal to the server (server.cpp).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>

#include "bridge/bridge_state.h"
#include "bridge/connection_table.h"
#include "bridge/routes.h"

namespace tessarin::bridge {

inline constexpr size_t kMaxBodyBytes = 2'097'152;

struct Router {
  BridgeState state;
  RouteTable routes;
  std::chrono::milliseconds first_byte_timeout;
  std::chrono::milliseconds header_timeout;
  std::chrono::milliseconds body_timeout;
  std::chrono::milliseconds write_timeout;
  std::chrono::milliseconds write_progress_limit;
};

// Serves until the client closes, a time-out passes, a request cannot be read, a reply ends the
// connection or the table closes it to make room. Tells `entry` when it waits on its client and when its
// handler runs. Never throws for network failures.
// REQUIRES: runs on the strand of the table and of the socket.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              std::shared_ptr<const Router> router,
                                              std::unique_ptr<ConnectionTable::Entry> entry);

}  // namespace tessarin::bridge
