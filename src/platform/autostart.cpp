/*
 * Creates, checks and removes an XDG autostart desktop entry in the user's config folder. Each
 * public call takes the one mutex, works out the entry's path again from the environment, and then
 * acts on the file system. enable writes entry_text to a temporary file and renames it into place.
 */
#include "platform/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"

namespace tessarin::platform {
namespace {

// XDG_CONFIG_HOME comes first, then HOME/.config. A value that is set but not absolute is skipped,
// so a relative XDG_CONFIG_HOME falls through to HOME.
Result<std::filesystem::path> config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".config";
  return fail("no config folder: neither XDG_CONFIG_HOME nor HOME is an absolute path");
}

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The second pass doubles every backslash that the first pass produced. For example, a\b becomes
  // "a\\b" after the first pass and "a\\\\b" after this one.
  std::string escaped;
  for (const char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

XdgAutostart::XdgAutostart(std::string identifier, std::string display_name, std::filesystem::path program,
                           std::vector<std::string> arguments)
    : identifier_(std::move(identifier)),
      display_name_(std::move(display_name)),
      program_(std::move(program)),
      arguments_(std::move(arguments)) {}

Result<std::filesystem::path> XdgAutostart::entry_path() const {
  auto home = config_home();
  if (!home) return std::unexpected(home.error());
  return *home / "autostart" / (identifier_ + ".desktop");
}

std::string XdgAutostart::entry_text() const {
  std::string exec = quote_exec_argument(program_.string());
  for (const auto& argument : arguments_) exec += " " + quote_exec_argument(argument);
  return "[Desktop Entry]\nType=Application\nName=" + display_name_ + "\nExec=" + exec +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

Result<bool> XdgAutostart::is_enabled() const {
  std::lock_guard lock(mutex_);
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  struct stat info {};
  // Any successful stat counts as enabled, whatever kind of file is at the path.
  if (::stat(path->c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  return fail("reading " + path->string() + ": " + os_error_text(errno));
}

Result<void> XdgAutostart::enable() const {
  std::lock_guard lock(mutex_);
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  std::filesystem::create_directories(path->parent_path(), error);
  if (error) return fail("creating " + path->parent_path().string() + ": " + os_error_text(error.value()));
  auto tmp = *path;
  tmp += ".tmp";
  using std::filesystem::perms;
  auto replaced = replace_file(*path, tmp, entry_text(),
                               perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  if (!replaced) {
    const ReplaceFailure& failure = replaced.error();
    // A failed rename is reported against the entry's path; a failure at any earlier step is
    // reported against the temporary file.
    const std::filesystem::path& named = failure.step == ReplaceStep::kRename ? *path : tmp;
    return std::unexpected(failure.error.with_context("writing " + named.string()));
  }
  return {};
}

Result<void> XdgAutostart::disable() const {
  std::lock_guard lock(mutex_);
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  // ENOENT counts as success, so disabling twice does not fail.
  if (::unlink(path->c_str()) == 0 || errno == ENOENT) return {};
  return fail("removing " + path->string() + ": " + os_error_text(errno));
}

}  // namespace tessarin::platform
