/*
 * Maps each Event to its wire name and passes events to the Core's sink, when one is set.
 */
#include "core/events.h"

#include "core/core.h"

namespace tessarin::core {

std::string_view event_name(Event event) {
  switch (event) {
    case Event::kChanged: return "changed";
    case Event::kRequest: return "request";
    case Event::kDownload: return "download";
    case Event::kModelSwitched: return "model-switched";
  }
  // Reached only for a value outside the enum; it falls back to "changed".
  return "changed";
}

void emit(const Core& core, Event event, const nlohmann::json& payload) {
  if (core.events) core.events(event_name(event), payload);
}

}  // namespace tessarin::core
