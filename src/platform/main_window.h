// The one window "main": a GTK window holding a WebKitGTK web view that shows the application's page from
// our own scheme, tessarin://app/..., served out of memory with the content security policy as a response
// header. The page reaches the program through the script-message channel "tessarin" (see
// shell_interface.js), and only from our own origin; navigation away from it and new windows are refused.
// Events travel on the same channel, as the answers to the page's standing request for them.
//
// Thread-safety: create() and every member on the main thread only (main_loop.h carries other threads'
// work there).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image.h"

namespace tessarin::platform {

inline constexpr std::string_view kPageOrigin = "tessarin://app";

struct ServedFile {
  std::string bytes;
  std::string media_type;
};

// One call from the page: kind "command" or "service", the name, and the arguments as the page sent
// them (JSON text, not yet read; "null" when the page sent none).
struct PageCall {
  std::string kind;
  std::string name;
  std::string args_json;
};

// Delivers the one answer of a page call: is_ok with the value as JSON text, or a refusal text. May be
// called from any thread, once.
using PageReply = std::function<void(bool is_ok, std::string json_or_text)>;

struct MainWindowOptions {
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  uint8_t background[4] = {0, 0, 0, 255};
  std::vector<RgbaImage> icons;
  std::string page;  // path below the origin, e.g. "index.html"
  std::string content_security_policy;
  // Looks up a file by its path (with a leading "/", without query or fragment).
  std::function<std::optional<ServedFile>(std::string_view path)> serve;
  // Called on the main thread for every call of our own page; the page waits for the reply.
  std::function<void(PageCall call, PageReply reply)> on_call;
  // Called on the main thread when our own page asks for events: a refusal text when it may not have them.
  std::function<std::optional<std::string>()> events_refusal;
};

// A filter of the file dialog: its name and the file-name patterns it shows (glob, e.g. "*.[gG][gG][uU][fF]").
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};

class MainWindow {
 public:
  // Creates the window hidden and centred, and starts loading the page. REQUIRES: init_gui() succeeded.
  static std::unique_ptr<MainWindow> create(MainWindowOptions options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Show, unminimise and focus, in this order.
  void show();
  // Hands an event to the page without waiting for it: at once when the page has a request for events
  // open, otherwise with the batch that answers its next one. Dropped while no page has asked for events
  // (before the page has loaded, after it has gone).
  void deliver_event(std::string_view name, std::string_view payload_json);
  // Shows the desktop's file-open dialog for one file (never a folder) over the window, and calls `done`
  // on the main thread with the chosen path, or with nothing when the user cancels. Does not wait.
  void choose_file(std::vector<FileFilter> filters, std::function<void(std::optional<std::string>)> done);

 private:
  struct Impl;
  explicit MainWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessarin::platform
