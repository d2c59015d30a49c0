// The application handle: what the program's own code asks of the window shell (the GTK window, its
// page and the tray). The platform layer implements it; the tests use a recording stand-in. Commands
// that take the application handle, the event sink and the start-up hook reach the shell only through
// this interface.
//
// Thread-safety: every member may be called from any thread unless it says otherwise; work on the window
// and the tray is carried to the GTK main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/autostart.h"
#include "platform/image.h"

namespace tessarin::app {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TraySpec {
  std::string id;
  platform::RgbaImage icon;
  std::string tooltip;
  std::vector<TrayMenuItem> items;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Shows the window "main", unminimises it and gives it the focus; each step's failure is ignored, and
  // nothing happens while the window does not exist. Returns at once.
  virtual void show_main_window() = 0;
  // Sets the tooltip of the tray icon "main" on the main thread, before anything handed to the main
  // thread after it (an event emitted next reaches the page after the tooltip changed); returns at once.
  // False when there is no tray icon.
  virtual bool set_tray_tooltip(std::string text) = 0;
  // Hands an event to the page; returns at once, and drops every failure (an event sent before the window
  // exists is dropped too: the page fetches the state when it loads). `payload_json` is the payload written
  // as JSON text. No part of the program listens to events itself.
  virtual void emit(std::string_view name, std::string payload_json) = 0;
  // Ends the event loop; the program then stops the model server and ends with `code`.
  virtual void request_exit(int code) = 0;
  // The start-with-OS registration.
  virtual const platform::XdgAutostart& start_with_os() = 0;
  // Builds the tray icon. Main thread only.
  [[nodiscard]] virtual Result<void> create_tray(TraySpec spec) = 0;
};

}  // namespace tessarin::app
