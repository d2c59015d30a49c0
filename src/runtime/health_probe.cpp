#include "runtime/health_probe.h"

#include <optional>
#include <string>

#include "runtime/server_http.h"

namespace tessarin::runtime {

boost::asio::awaitable<bool> probe_health(uint16_t port, std::chrono::milliseconds timeout) {
  const std::string base_url = "http://127.0.0.1:" + std::to_string(port);
  std::optional<std::string> no_body;
  // A connection of its own, closed after the answer: the probe runs before any plan and shares nothing.
  auto answer =
      co_await exchange_with_server(nullptr, base_url, "/health", std::nullopt, std::move(no_body), timeout);
  co_return answer && answer->status >= 200 && answer->status <= 299;
}

}  // namespace tessarin::runtime
