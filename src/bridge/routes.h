// The bridge's route table: one handler per exact path and method, fixed here.
// Handlers get the request with its body already read (POST routes only) and must not throw: anything
// that escapes becomes a 500 at the connection (session.cpp). A route that ends_with_client has its
// handler cancelled (terminal cancellation, on the connection's strand) when the client closes the
// connection while it runs; the connection then closes without a reply.
// Built once before serving and then only read, from any connection task.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge_state.h"
#include "bridge/http_types.h"

namespace tessarin::bridge {

using Handler = std::function<boost::asio::awaitable<Reply>(BridgeState state, Request request)>;

struct Route {
  std::string method;
  std::string path;
  Handler handler;
  bool ends_with_client = false;
  [[nodiscard]] bool reads_body() const { return method == "POST"; }
};

class RouteTable {
 public:
  // REQUIRES: no route with this path yet.
  void add(std::string method, std::string path, Handler handler, bool ends_with_client = false);
  // The route of that exact path, whatever the method; nullptr when no route has it.
  [[nodiscard]] const Route* find(std::string_view path) const;

 private:
  std::vector<Route> routes_;
};

// GET /v1/status, POST /v1/pair, POST /v1/plan and POST /v1/bench/plan.
[[nodiscard]] RouteTable bridge_routes();

// The fallback for a path outside the table: 404 {"error":"not found"}.
[[nodiscard]] Reply not_found();
// A known path with another method: 405 with an empty body.
[[nodiscard]] Reply method_not_allowed();

}  // namespace tessarin::bridge
