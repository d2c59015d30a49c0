// The shell services that the page may call besides the program's own commands (which are not subject
// to it), and the one check every such call passes. The grants are data: the page's permission set is a
// table of service names, each for the window "main" and for the application's own page only.
// Thread-safe: constant data and pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tessarin::app {

struct PagePermissions {
  std::string window_label;                   // the only window whose page holds the grants
  std::vector<std::string> granted_services;  // e.g. "dialog.open", "opener.open_url"
};

// The page's permission set. No shell service is granted yet: the file dialog and the link opener are
// added with the pages that use them.
[[nodiscard]] PagePermissions page_permissions();

// Allows a call of `service` from the page in window `window_label` when that page is the application's
// own and the set grants the service to that window; otherwise fails with the refusal text.
[[nodiscard]] Result<void> check_service_call(const PagePermissions& permissions, std::string_view window_label,
                                              bool is_own_page, std::string_view service);

}  // namespace tessarin::app
