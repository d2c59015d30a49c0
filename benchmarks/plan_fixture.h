// What the plan benchmarks share: one website request, the /tokenize body the program sends for its
// user text, a paired site, and the bridge on a port the system picks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/async/runtime.h"
#include "base/clock.h"
#include "base/hash.h"
#include "bridge/server.h"
#include "core/core.h"
#include "prompt/chat_template.h"

namespace tessarin {

inline constexpr const char* kSiteOrigin = "https://tessarin.app";

inline const nlohmann::json& plan_request() {
  static const nlohmann::json request = {{"request", "Add a Hadamard gate on qubit 0 and measure it"},
                                         {"code", "OPENQASM 2.0;\nqreg q[2];\ncreg c[2];\n"},
                                         {"selection", {{"from", 2}, {"to", 3}}},
                                         {"cursorLine", 3},
                                         {"files", {"main.qasm"}}};
  return request;
}

// The body of the program's /tokenize call for the request's user text.
inline std::string user_text_tokenize_body() {
  return nlohmann::ordered_json{{"add_special", false},
                                {"content", prompt::user_text(prompt::read_plan_request(plan_request()))},
                                {"parse_special", false}}
      .dump();
}

// Pairs kSiteOrigin and answers its token.
inline std::string pair_site(core::Core& core) {
  std::string token(64, '7');
  core::update_config(core, [&](core::Config& config) {
    config.paired.push_back({"00000000000000aa", kSiteOrigin, sha256_hex(token), now_secs(), std::nullopt});
  });
  return token;
}

// Starts the bridge on the runtime as the program does, on a free loopback port, and answers the port.
inline uint16_t start_loopback_bridge(Runtime& runtime, const std::shared_ptr<core::Core>& core) {
  bridge::BridgeOptions options;
  options.first_port = 0;
  options.last_port = 0;
  options.blocking = runtime.blocking_executor();
  bridge::start_bridge(runtime.single_thread_executor(), core, options);
  return *core::bridge_port(*core);
}

}  // namespace tessarin
