// The one road by which events leave the program's core for the window and the tray: the event names,
// the sink the shell hands in, and emit(), which every sender uses.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

namespace tessarin::core {

struct Core;

// Takes an event name (event_name of an Event) and its JSON payload. Never fails towards its caller.
// May be called from any thread, but never while a lock of the Core is held: the shell's sink can wait
// for the main thread, which may itself be waiting on the Core.
using EventSink = std::function<void(std::string_view name, const nlohmann::json& payload)>;

enum class Event {
  kChanged,        // "changed" {}: the state the page shows has changed; it asks for it again
  kRequest,        // "request" {}: a bridge request was recorded
  kDownload,       // "download": one file's download progress (models/download_progress.h)
  kModelSwitched,  // "model-switched" {"id", "name"}: another assistant model is selected
};

// "changed", "request", "download", "model-switched".
[[nodiscard]] std::string_view event_name(Event event);

// Hands the event to the Core's sink; nothing when the Core has none (a Core built without a shell).
// REQUIRES: no lock of the Core is held.
void emit(const Core& core, Event event, const nlohmann::json& payload = nlohmann::json::object());

}  // namespace tessarin::core
