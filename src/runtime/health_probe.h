// The readiness probe of a starting model server. Thread-safe: each probe uses a connection of its own,
// outside the pool of plan generation's calls.
#pragma once

#include <chrono>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

namespace tessarin::runtime {

// Sends GET /health to 127.0.0.1:port without authorisation and waits at most `timeout` for the whole
// exchange. true for a 2xx answer; false for any other status, a transport error or the time-out.
// Supports cancellation of the awaiting task.
[[nodiscard]] boost::asio::awaitable<bool> probe_health(uint16_t port, std::chrono::milliseconds timeout);

}  // namespace tessarin::runtime
