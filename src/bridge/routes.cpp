#include "bridge/routes.h"

#include <algorithm>
#include <cassert>

#include "bridge/pairing.h"
#include "bridge/plan_endpoints.h"
#include "bridge/status.h"

namespace tessarin::bridge {

void RouteTable::add(std::string method, std::string path, Handler handler, bool ends_with_client) {
  assert(find(path) == nullptr);
  routes_.push_back(Route{std::move(method), std::move(path), std::move(handler), ends_with_client});
}

const Route* RouteTable::find(std::string_view path) const {
  const auto it = std::ranges::find(routes_, path, &Route::path);
  return it == routes_.end() ? nullptr : &*it;
}

RouteTable bridge_routes() {
  RouteTable table;
  table.add("GET", "/v1/status", handle_status);
  table.add("POST", "/v1/pair", handle_pair);
  // A plan may wait long for the model lock; a client that gives up must not keep its place.
  table.add("POST", "/v1/plan", handle_plan, true);
  table.add("POST", "/v1/bench/plan", handle_bench_plan, true);
  return table;
}

Reply not_found() { return json_error(404, "not found"); }

Reply method_not_allowed() { return Reply{.status = 405}; }

}  // namespace tessarin::bridge
