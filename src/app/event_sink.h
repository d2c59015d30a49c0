// The event sink the program hands to the Core: every event leaves through it to the page, and the
// event "model-switched" first puts the new model's name into the tray icon's tooltip.
#pragma once

#include <memory>

#include "app/shell.h"
#include "core/events.h"

namespace tessarin::app {

// emit_to_window over `shell`. The returned sink never fails and may be called from several threads at
// once; for "model-switched" with a string `name` it first hands the tooltip "Tessarin: <name>" to the
// main thread (the tray keeps its tooltip when the name is missing or not a string), then the event, and
// waits for neither: the main thread applies them in that order.
[[nodiscard]] core::EventSink make_event_sink(std::shared_ptr<Shell> shell);

// "Tessarin: " followed by the model's display name.
[[nodiscard]] std::string tray_tooltip(std::string_view model_name);

}  // namespace tessarin::app
