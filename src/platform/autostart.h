// Start with the OS: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<identifier>.desktop (by default
// under ~/.config), whose Exec line starts the program with its launch arguments ("--autostart").
// Switched on means the entry exists. Thread-safe: every call works on the file system alone, under one
// mutex, so the start-up hook and a settings command never write the entry at once.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace tessarin::platform {

class XdgAutostart {
 public:
  // `program` is the absolute path of the program file; `arguments` follow it on the Exec line.
  XdgAutostart(std::string identifier, std::string display_name, std::filesystem::path program,
               std::vector<std::string> arguments);

  // Whether the entry exists. Fails when the config folder cannot be found or the entry's path cannot be
  // examined (for example when "autostart" is a file).
  [[nodiscard]] Result<bool> is_enabled() const;
  // Writes the entry (".tmp" then rename), creating the autostart folder when needed.
  [[nodiscard]] Result<void> enable() const;
  // Removes the entry; an entry that is not there counts as removed.
  [[nodiscard]] Result<void> disable() const;

  // The entry's content, for the tests.
  [[nodiscard]] std::string entry_text() const;
  // The entry's path at the time of the call; fails as is_enabled does.
  [[nodiscard]] Result<std::filesystem::path> entry_path() const;

 private:
  const std::string identifier_;
  const std::string display_name_;
  const std::filesystem::path program_;
  const std::vector<std::string> arguments_;
  mutable std::mutex mutex_;
};

// One argument of an Exec line, quoted by the desktop-entry rules: always in double quotes, with '"',
// '`', '$' and '\' escaped by a backslash and '%' doubled, then every backslash doubled again for the
// file's string escaping.
[[nodiscard]] std::string quote_exec_argument(std::string_view argument);

}  // namespace tessarin::platform
