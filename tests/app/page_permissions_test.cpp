#include <gtest/gtest.h>

#include "app/page_permissions.h"

namespace tessarin::app {
namespace {

TEST(PagePermissions, NoShellServiceIsGrantedYet) {
  const auto permissions = page_permissions();
  EXPECT_EQ(permissions.window_label, "main");
  for (const char* service : {"dialog.open", "opener.open_url", "autostart.enable", "window.set_title", ""}) {
    EXPECT_EQ(check_service_call(permissions, "main", true, service),
              Result<void>(fail(std::string(service) + " not allowed: the page has no permission for it")));
  }
}

TEST(PagePermissions, AGrantHoldsOnlyForItsWindowAndTheApplicationsOwnPage) {
  const PagePermissions permissions{.window_label = "main", .granted_services = {"dialog.open"}};
  EXPECT_TRUE(check_service_call(permissions, "main", true, "dialog.open").has_value());
  EXPECT_EQ(check_service_call(permissions, "other", true, "dialog.open"),
            Result<void>(fail("dialog.open not allowed in window other")));
  EXPECT_EQ(check_service_call(permissions, "main", false, "dialog.open"),
            Result<void>(fail("dialog.open not allowed: the page is not the application's own")));
  EXPECT_FALSE(check_service_call(permissions, "main", true, "Dialog.open").has_value());
  EXPECT_FALSE(check_service_call(permissions, "main", true, "opener.open_url").has_value());
}

}  // namespace
}  // namespace tessarin::app
