// The application context: what this application is (identity, version, package information), its one
// window, the content security policy of its page, the page permissions, its default window icon and the
// embedded page files. Everything but the icon is fixed at build time.
//
// Built once by build_app_context() on a thread of its own at start-up; afterwards read-only and read
// from any thread without locks.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/embedded_file.h"
#include "app/page_permissions.h"
#include "base/error.h"
#include "platform/image.h"

namespace tessarin::app {

inline constexpr std::string_view kProductName = "Tessarin";
inline constexpr std::string_view kIdentifier = TESSARIN_APP_ID;
// The application version everywhere: the state snapshot, the bridge's status, the user agent.
inline constexpr std::string_view kVersion = TESSARIN_VERSION;
inline constexpr std::string_view kMainWindowLabel = "main";

// The page's content security policy. The page's commands and events travel through the web view's
// script-message channel, not the network, so connect-src names no source at all.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'";

struct SemVer {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  std::string pre_release;  // after "-", empty when none
  std::string build;        // after "+", empty when none
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// "MAJOR.MINOR.PATCH" with an optional "-pre-release" and "+build"; anything else after the patch
// number, a missing part or a number with a leading zero is an error.
[[nodiscard]] Result<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Rgba8 {
  uint8_t red, green, blue, alpha;
  friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

struct WindowConfig {
  std::string label;
  std::string url;  // an asset of the page, relative to the page's origin
  std::string title;
  double width = 0, height = 0;          // logical units
  double min_width = 0, min_height = 0;  // no maximum
  bool is_centered = true;
  bool is_visible_at_creation = false;
  Rgba8 background{};
};

struct AppContext {
  std::string product_name;
  std::string identifier;
  std::string version;
  PackageInfo package;
  WindowConfig window;
  std::string content_security_policy;
  PagePermissions permissions;
  // The program's default window icon, the tray's image too; absent when it could not be decoded.
  std::optional<platform::RgbaImage> default_icon;
  // Every size of the icon, largest last; the window offers them all to the desktop.
  std::vector<platform::RgbaImage> icon_sizes;
  std::span<const EmbeddedFile> assets;
};

// Builds the context around `assets`. A failure to decode the icon leaves it out (start-up then stops
// when it builds the tray); nothing else can fail.
[[nodiscard]] AppContext build_app_context(std::span<const EmbeddedFile> assets);

}  // namespace tessarin::app
