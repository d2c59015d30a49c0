// POST /v1/pair: a website that sends the code shown in the window while pairing is open gets a new
// bearer token, once. Only the token's SHA-256 is kept, with the website's origin, in config.json.
// Failed attempts (window closed, wrong code) are throttled to five a minute for all callers together,
// and the fifth wrong try burns the current code.
// Thread-safe. It suspends only to read a long body on the blocking pool, before the attempt is judged;
// the attempt itself is decided whole, without suspending. The pairing lock and the config lock are
// never held together.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "bridge/bridge_state.h"
#include "bridge/http_types.h"

namespace tessarin::bridge {

inline constexpr size_t kMaxPairedSites = 50;

// 200 {"token": 64 hex characters}; or 400 (not JSON, no usable code), 429 with retry-after, 403 (window
// closed) or 401 (wrong code). The guard records the outcome.
[[nodiscard]] boost::asio::awaitable<Reply> handle_pair(BridgeState state, Request request);

}  // namespace tessarin::bridge
