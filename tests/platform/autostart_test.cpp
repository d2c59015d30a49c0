/*
 * Tests the XDG autostart entry. It checks how program arguments are quoted for the Exec line, and
 * how XdgAutostart turns autostart on and off by writing or removing a .desktop file under the
 * config home. SetUp points XDG_CONFIG_HOME at a temporary folder and TearDown unsets it, so each
 * test sees its own empty configuration.
 */
#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "support/temp_dir.h"

namespace tessarin::platform {
namespace {

TEST(ExecQuoting, QuotesEveryArgumentAndEscapesTheReservedCharacters) {
  // Worked example for /a\b: the backslash first becomes two, then every backslash is doubled
  // again, giving four inside the quotes.
  const std::pair<const char*, const char*> table[] = {
      {"/usr/bin/tessarin-desktop", R"("/usr/bin/tessarin-desktop")"},
      {"/opt/my app/t", R"("/opt/my app/t")"},
      {"--autostart", R"("--autostart")"},
      // '"', '`', '$' and '\' get a backslash, '%' is doubled; then every backslash is doubled again.
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a`b$c", R"("/a\\`b\\$c")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%/x", R"("/100%%/x")"},
  };
  for (const auto& [argument, quoted] : table) EXPECT_EQ(quote_exec_argument(argument), quoted) << argument;
}

class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

  testing::TempDir dir_;
  // The entry file name is this id with .desktop appended, hence app.tessarin.desktop.desktop.
  XdgAutostart autostart_{"app.tessarin.desktop", "Tessarin", "/opt/t/tessarin-desktop", {"--autostart"}};
};

TEST_F(XdgAutostartTest, SwitchesOnAndOffThroughTheEntryFile) {
  const auto entry = dir_ / "autostart/app.tessarin.desktop.desktop";
  EXPECT_EQ(autostart_.is_enabled(), Result<bool>(false));
  ASSERT_TRUE(autostart_.enable().has_value());
  EXPECT_EQ(autostart_.is_enabled(), Result<bool>(true));
  EXPECT_EQ(testing::read_file(entry), autostart_.entry_text());
  EXPECT_NE(autostart_.entry_text().find("\nExec=\"/opt/t/tessarin-desktop\" \"--autostart\"\n"), std::string::npos);
  // The entry is written through a .tmp file beside it, which must be gone once enable returns.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "autostart/app.tessarin.desktop.desktop.tmp"));
  ASSERT_TRUE(autostart_.enable().has_value());  // again: replaced, still on
  ASSERT_TRUE(autostart_.disable().has_value());
  EXPECT_EQ(autostart_.is_enabled(), Result<bool>(false));
  EXPECT_TRUE(autostart_.disable().has_value());  // an absent entry counts as off
}

TEST_F(XdgAutostartTest, WithoutConfigHomeItFallsBackToHome) {
  ::unsetenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  // HOME is process-wide and is put back at the end; a HOME that was unset comes back as the empty
  // string.
  const std::string saved = old_home != nullptr ? old_home : "";
  ::setenv("HOME", dir_.path().c_str(), 1);
  EXPECT_EQ(autostart_.entry_path(), Result<std::filesystem::path>(dir_ / ".config/autostart/app.tessarin.desktop.desktop"));
  ::setenv("HOME", saved.c_str(), 1);
}

TEST_F(XdgAutostartTest, AFileWhereTheFolderShouldBeFailsEveryOperation) {
  // A regular file named autostart blocks the folder. is_enabled reports error 20 (ENOTDIR)
  // instead of treating the entry as absent, and enable and disable fail too.
  testing::write_file(dir_ / "autostart", "a file");
  const auto enabled = autostart_.is_enabled();
  ASSERT_FALSE(enabled.has_value());
  EXPECT_NE(enabled.error().message.find("(os error 20)"), std::string::npos) << enabled.error().message;
  EXPECT_FALSE(autostart_.enable().has_value());
  EXPECT_FALSE(autostart_.disable().has_value());
}

}  // namespace
}  // namespace tessarin::platform
