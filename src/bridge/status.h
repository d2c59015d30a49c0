// GET /v1/status: which application answers, its version, the model in effect, whether the model server
// is ready, the built-in models and the bridge's features. Needs no token, so that a website can find the
// app before it pairs, and local callers may ask without an Origin.
// Thread-safe; never takes the model lock, so it answers at once while a plan is being generated. Each
// value is read under its own lock and copied. It suspends only while a user adapter file named in the
// settings is hashed on the blocking pool, the first time it is looked at.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "bridge/bridge_state.h"
#include "bridge/http_types.h"

namespace tessarin::bridge {

inline constexpr std::string_view kAppName = "Tessarin";

// Always 200 with {"adapter", "adapter_sha256", "app", "features", "formal_model", "model", "model_id",
// "model_version", "models", "ready", "version"}; each entry of "models" is cut to {"formal", "id",
// "installed", "name", "selected", "version"}. A request without a readable Origin is recorded here as
// "(no origin)"; one with an Origin is recorded by the guard.
[[nodiscard]] boost::asio::awaitable<Reply> handle_status(BridgeState state, Request request);

}  // namespace tessarin::bridge
