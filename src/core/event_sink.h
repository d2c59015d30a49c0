// The one road by which events leave the program's core for the window and the tray.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

namespace tessarin::core {

// Takes an event name ("changed", "request", "download", "model-switched") and its JSON payload. Never
// fails towards its caller. May be called from any thread, but never while a lock of the Core is held:
// the shell's sink can wait for the main thread, which may itself be waiting on the Core.
using EventSink = std::function<void(std::string_view name, const nlohmann::json& payload)>;

}  // namespace tessarin::core
