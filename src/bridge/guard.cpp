/*
 * Checks each request head before its route and finishes the reply after it. guard_request
 * compares Host against the bound port and lets two routes through without an Origin. It refuses
 * origins that are not allowed and refuses websites on the benchmark route. It answers preflights;
 * otherwise it hands the start time and the origin to guard_reply, which adds the CORS headers and
 * records the request.
 */
#include "bridge/guard.h"

#include "bridge/origin_policy.h"
#include "core/request_recorder.h"

namespace tessarin::bridge {
namespace {

using core::kNoOrigin;

Reply refuse(const BridgeState& state, std::string_view label, const Request& request, std::string_view message) {
  // Refusals are recorded with an elapsed time of zero.
  core::record_request(*state.core, label, request.path, 403, 0);
  return json_error(403, message);
}

Reply preflight(const std::string& origin) {
  Reply reply{.status = 204, .sends_length = false};
  reply.headers = {
      {"access-control-allow-origin", origin},
      {"access-control-allow-methods", "GET, POST, OPTIONS"},
      {"access-control-allow-headers", "Content-Type, Authorization"},
      {"access-control-max-age", "600"},
      {"access-control-allow-private-network", "true"},
      {"vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers, "
               "Access-Control-Request-Private-Network"},
  };
  return reply;
}

}  // namespace

std::variant<Reply, GuardPass> guard_request(const BridgeState& state, const Request& request) {
  const MonoTime start = state.now();
  const std::optional<std::string> host = readable_header(request.host);
  std::optional<std::string> origin = readable_header(request.origin);
  // An Origin with unreadable bytes becomes absent, so such a request can reach only the two local
  // routes and is recorded under kNoOrigin.
  const std::string_view label = origin ? std::string_view(*origin) : kNoOrigin;

  const std::string port = std::to_string(state.port);
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
    return refuse(state, label, request, "bad host");
  }
  if (!origin) {
    const bool local_route = (request.method == "GET" && request.path == "/v1/status") ||
                             (request.method == "POST" && request.path == "/v1/bench/plan");
    if (local_route) return GuardPass{start, std::nullopt};
    return refuse(state, kNoOrigin, request, "an Origin header is required");
  }
  // The benchmark endpoint is for the local runner, which sends no Origin.
  if (!origin_allowed(*origin) || request.path == "/v1/bench/plan") {
    return refuse(state, label, request, "origin not allowed");
  }
  // A preflight that passed the checks gets the 204 here and never reaches its route.
  if (request.method == "OPTIONS") return preflight(*origin);
  return GuardPass{start, std::move(origin)};
}

void guard_reply(const BridgeState& state, const Request& request, const GuardPass& pass, Reply& reply) {
  if (!pass.origin) return;
  reply.set_header("access-control-allow-origin", *pass.origin);
  reply.set_header("vary", "Origin");
  reply.set_header("cache-control", "no-store");
  if (request.path != "/v1/plan") {
    core::record_request(*state.core, *pass.origin, request.path, static_cast<uint16_t>(reply.status),
                         elapsed_ms(pass.start, state.now()));
  }
}

}  // namespace tessarin::bridge
