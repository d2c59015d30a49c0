// One bridge connection: reads requests one after another, puts each through the guard and its route,
// and writes the reply. Internal to the server (listener.cpp).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>

#include "bridge/bridge_state.h"
#include "bridge/routes.h"

namespace tessarin::bridge {

inline constexpr size_t kMaxBodyBytes = 2'097'152;

struct Router {
  BridgeState state;
  RouteTable routes;
  std::chrono::milliseconds header_timeout;
  std::chrono::milliseconds body_timeout;
};

// Serves until the client closes, a time-out passes, a request cannot be read or a reply ends the
// connection. Never throws for network failures.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              std::shared_ptr<const Router> router);

}  // namespace tessarin::bridge
