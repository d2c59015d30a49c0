// Small pieces that the command bodies share: the parameter that every state command takes first, the
// `changed` event, and the model-server calls they wait for.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "core/core.h"

namespace tessarin::app {

// Tells the page that the state changed. REQUIRES: no Core lock is held.
inline void emit_changed(const core::Core& core) {
  if (core.events) core.events("changed", nlohmann::json::object());
}

// Starts the model server anew for the current settings (a running one is stopped first) and returns
// once the start has been made; the outcome shows in the runtime status only.
[[nodiscard]] boost::asio::awaitable<void> start_model_server(std::shared_ptr<core::Core> core);

// Loads the model list for the stored manifest_url and installs it with its note (which emits
// `changed`); the fetch runs on `blocking`, the blocking pool, with no lock held. Never fails: a list
// that cannot be used shows as the built-in one with a note.
[[nodiscard]] boost::asio::awaitable<void> reload_model_list(std::shared_ptr<core::Core> core,
                                                             boost::asio::any_io_executor blocking);

// Whether the licence has been accepted (config snapshot) and the base model is verified: the condition
// under which the commands start the model server.
[[nodiscard]] bool may_start_model_server(const core::Core& core);

}  // namespace tessarin::app
