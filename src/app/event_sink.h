// The event sink the program hands to the Core: every event leaves through it to the page, and the
// event "model-switched" first puts the new model's name into the tray icon's tooltip.
#pragma once

#include <memory>

#include "app/shell.h"
#include "core/events.h"

namespace tessarin::app {

// emit_to_window over `shell`. The returned sink never fails and may be called from several threads at
// once; for "model-switched" with a string `name` it waits until the tooltip "Tessarin: <name>" is
// applied (the tray keeps its tooltip when the name is missing or not a string), then hands the event to
// the page without waiting for it.
[[nodiscard]] core::EventSink make_event_sink(std::shared_ptr<Shell> shell);

// "Tessarin: " followed by the model's display name.
[[nodiscard]] std::string tray_tooltip(std::string_view model_name);

}  // namespace tessarin::app
