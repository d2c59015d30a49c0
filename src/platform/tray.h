// The tray icon, through libayatana-appindicator3. The indicator protocol has no tooltip and no action of
// its own for a left click: the tooltip text becomes the indicator's title, a click opens the menu (whose
// first item shows the window), and a middle click activates the first item directly.
//
// Thread-safety: create() and every member on the main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/image.h"

namespace tessarin::platform {

struct TrayItem {
  std::string id;
  std::string text;
};

struct TrayOptions {
  std::string indicator_id;  // unique on the desktop, e.g. the application identifier
  RgbaImage icon;
  std::string tooltip;
  std::vector<TrayItem> items;
  // The indicator takes its image from a file: it is written here, in a folder private to the user.
  std::filesystem::path image_dir;
  std::function<void(const std::string& item_id)> on_item;
};

class Tray {
 public:
  [[nodiscard]] static Result<std::unique_ptr<Tray>> create(TrayOptions options);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  void set_tooltip(const std::string& text);
  [[nodiscard]] std::string tooltip() const;

 private:
  struct Impl;
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessarin::platform
