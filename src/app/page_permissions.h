// The window shell's own services that the page may call besides the program's commands (which are not
// subject to it), the link scope that bounds the opening of web addresses, and the checks every such call
// passes. The grants are data, settled when the program is built and never changed: each granted service
// holds for the window "main" only and for the application's own page only; the link opener's grant also
// names the link scope.
//
// The table lists every service the page is granted, but this shell carries out only the ones the page
// uses (event subscription, the file-open dialog, the link opener); the shell refuses the others by name.
//
// Thread-safe: constant data and pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace tessarin::app {

// Services are named "<module>.<operation>".
inline constexpr std::string_view kEventListen = "event.listen";
inline constexpr std::string_view kDialogOpen = "dialog.open";
inline constexpr std::string_view kOpenUrl = "opener.open_url";

struct ServiceGrant {
  std::vector<std::string> window_patterns;  // labels of the windows whose page holds the grant
  bool own_content_only = true;              // only pages served from the embedded assets
  std::optional<int> scope;                  // the number of the scope the service applies itself
};

// Address patterns: `*` is any run of characters; every other character stands for itself, except that
// "/" also accepts a backslash.
struct LinkScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PagePermissions {
  std::unordered_map<std::string, ServiceGrant> granted;  // keyed by service name
  std::map<int, LinkScope> scopes;
};

inline constexpr int kLinkScope = 1;

// The page's permission set: 94 granted services and the link scope with its four patterns, in order.
[[nodiscard]] PagePermissions page_permissions();

// Allows a call of `service` from the page in window `window_label` when the set grants the service, the
// window matches the grant, and the page is the application's own (when the grant asks for that);
// otherwise fails with a refusal that names the service.
[[nodiscard]] Result<void> check_service_call(const PagePermissions& permissions, std::string_view window_label,
                                              bool is_own_page, std::string_view service);

// Whether `text` matches `pattern` as a whole (see LinkScope). Nothing is normalised or decoded.
[[nodiscard]] bool matches_pattern(std::string_view pattern, std::string_view text);

// Allows opening `url` when it holds no control character or white space (it is handed to another
// program), matches no deny pattern, matches an allow pattern, and the call names no program to open it
// with (`program`, present when the page named one). Otherwise fails with the refusal.
[[nodiscard]] Result<void> check_link(const LinkScope& scope, std::string_view url,
                                      const std::optional<std::string>& program);

}  // namespace tessarin::app
