// The one guard in front of every route and the fallback. It refuses a request whose Host is not this
// bridge (so a page that rebinds a name to 127.0.0.1 gets nowhere) or whose Origin is not allowed,
// answers CORS and private-network preflights, and afterwards adds the CORS and caching headers to a
// website's reply and records it. It decides on what a request carries, never on where it came from:
// every page in the user's browser is a loopback peer too.
// Thread-safe: it takes no lock of its own; recording takes the recorder's.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/clock.h"
#include "bridge/bridge_state.h"
#include "bridge/http_types.h"

namespace tessarin::bridge {

// The request may go on to its route; `origin` is its readable Origin, absent for the two routes that
// local callers reach without one.
struct GuardPass {
  MonoTime start;
  std::optional<std::string> origin;
};

// Runs the checks before the route. Gives the guard's own answer (a recorded 403, or an unrecorded 204
// preflight), or a pass. Needs only the request's head: the body is not read yet.
[[nodiscard]] std::variant<Reply, GuardPass> guard_request(const BridgeState& state, const Request& request);

// Finishes a passed request with its route's reply: for a website (an origin), sets
// access-control-allow-origin, vary and cache-control, and records it unless the path is /v1/plan, whose
// handler records it with the request text. A reply to a caller without an origin is left untouched.
void guard_reply(const BridgeState& state, const Request& request, const GuardPass& pass, Reply& reply);

}  // namespace tessarin::bridge
