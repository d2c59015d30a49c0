// The published state of the local model server and how to reach it once it is ready. Plain values:
// copied freely, thread-safe as values are.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace tessarin::runtime {

// No server runs and none is being started; the state at program start.
struct ServerStopped {
  friend bool operator==(const ServerStopped&, const ServerStopped&) = default;
};
// A launch of `variant` is being prepared or loads the model, or a restart of it waits out its pause.
struct ServerStarting {
  std::string variant;
  friend bool operator==(const ServerStarting&, const ServerStarting&) = default;
};
// The server answered its readiness probe on 127.0.0.1:port; lora: an adapter file was passed to it.
struct ServerReady {
  std::string variant;
  uint16_t port = 0;
  bool lora = false;
  friend bool operator==(const ServerReady&, const ServerReady&) = default;
};
// Supervision ended without a running server; message is the final failure text.
struct ServerError {
  std::string message;
  friend bool operator==(const ServerError&, const ServerError&) = default;
};

// Each state carries only its own fields.
using RuntimeStatus = std::variant<ServerStopped, ServerStarting, ServerReady, ServerError>;

[[nodiscard]] inline bool is_starting_or_ready(const RuntimeStatus& status) {
  return std::holds_alternative<ServerStarting>(status) || std::holds_alternative<ServerReady>(status);
}

// {"state": "stopped"|"starting"|"ready"|"error"} plus the state's fields under their own names
// ("variant", "port", "lora", "message"), as a value tree (keys in ascending byte order).
[[nodiscard]] nlohmann::json runtime_status_json(const RuntimeStatus& status);

// How to reach the ready server. Present only from its readiness until its attempt ends.
// The API key lives only here and in the server's environment: never log, show or store it.
struct ServerEndpoint {
  std::string base_url;     // "http://127.0.0.1:<port>"
  std::string api_key;      // 48 lower-case hexadecimal characters, new for every launch attempt
  uint64_t generation = 0;  // the launch counter at this readiness; a token cache is valid for one only

  friend bool operator==(const ServerEndpoint&, const ServerEndpoint&) = default;
};

}  // namespace tessarin::runtime
