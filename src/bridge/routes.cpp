#include "bridge/routes.h"

#include <algorithm>
#include <cassert>

#include "bridge/pairing.h"
#include "bridge/status.h"

namespace tessarin::bridge {

void RouteTable::add(std::string method, std::string path, Handler handler) {
  assert(find(path) == nullptr);
  routes_.push_back(Route{std::move(method), std::move(path), std::move(handler)});
}

const Route* RouteTable::find(std::string_view path) const {
  const auto it = std::ranges::find(routes_, path, &Route::path);
  return it == routes_.end() ? nullptr : &*it;
}

RouteTable bridge_routes() {
  RouteTable table;
  table.add("GET", "/v1/status", [](BridgeState state, Request request) -> boost::asio::awaitable<Reply> {
    co_return handle_status(state, request);
  });
  table.add("POST", "/v1/pair", [](BridgeState state, Request request) -> boost::asio::awaitable<Reply> {
    co_return handle_pair(state, request);
  });
  // TODO(plan endpoints): handle_plan and handle_bench_plan.
  table.add("POST", "/v1/plan", unavailable_handler);
  table.add("POST", "/v1/bench/plan", unavailable_handler);
  return table;
}

Reply not_found() { return json_error(404, "not found"); }

Reply method_not_allowed() { return Reply{.status = 405}; }

boost::asio::awaitable<Reply> unavailable_handler(BridgeState, Request) {
  co_return json_error(503, "not available yet");
}

}  // namespace tessarin::bridge
