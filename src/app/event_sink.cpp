#include "app/event_sink.h"

namespace tessarin::app {

std::string tray_tooltip(std::string_view model_name) { return "Tessarin: " + std::string(model_name); }

core::EventSink make_event_sink(std::shared_ptr<Shell> shell) {
  return [shell = std::move(shell)](std::string_view name, const nlohmann::json& payload) {
    try {
      if (name == core::event_name(core::Event::kModelSwitched) && payload.is_object()) {
        const auto it = payload.find("name");
        if (it != payload.end() && it->is_string()) shell->set_tray_tooltip(tray_tooltip(it->get<std::string>()));
      }
      // Invalid UTF-8 in a payload becomes U+FFFD rather than dropping the whole event.
      shell->emit(name, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (...) {
      // The sink never fails towards its caller; an event that cannot be delivered is dropped.
    }
  };
}

}  // namespace tessarin::app
