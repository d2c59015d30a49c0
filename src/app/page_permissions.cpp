#include "app/page_permissions.h"

#include <algorithm>

namespace tessarin::app {

PagePermissions page_permissions() { return PagePermissions{.window_label = "main", .granted_services = {}}; }

Result<void> check_service_call(const PagePermissions& permissions, std::string_view window_label,
                                bool is_own_page, std::string_view service) {
  const auto& granted = permissions.granted_services;
  if (std::find(granted.begin(), granted.end(), service) == granted.end()) {
    return fail(std::string(service) + " not allowed: the page has no permission for it");
  }
  if (window_label != permissions.window_label) {
    return fail(std::string(service) + " not allowed in window " + std::string(window_label));
  }
  if (!is_own_page) return fail(std::string(service) + " not allowed: the page is not the application's own");
  return {};
}

}  // namespace tessarin::app
