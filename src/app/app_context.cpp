/*
 * Parses version text and assembles the application context from build-time constants, the
 * embedded icon images and the caller's assets. parse_semver reads left to right through
 * parse_number, which moves the caller's view past the digits it reads, so each step sees only
 * what is left of the text. build_app_context fills the fixed fields, then decompresses and
 * decodes each icon, skipping any that fail. It sorts the icons by width and takes the widest as
 * the default. Nothing is shared between calls: each call builds a fresh context.
 */
#include "app/app_context.h"

#include <algorithm>
#include <charconv>

#include "app/asset_table.h"

namespace tessarin::app {
namespace {

// Reads the leading ASCII digits only. No digits, a leading zero ("01" fails, "0" passes) or a
// value too big for unsigned is an error, and then the view is left as it was. On success the
// digits are removed from the caller's view.
Result<unsigned> parse_number(std::string_view& text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return fail("expected a number");
  if (digits > 1 && text[0] == '0') return fail("a number with a leading zero");
  unsigned value = 0;
  // The range holds only counted digits, so the only error from_chars can report here is out of
  // range.
  const auto [end, error] = std::from_chars(text.data(), text.data() + digits, value);
  if (error != std::errc()) return fail("a number out of range");
  text.remove_prefix(digits);
  return value;
}

}  // namespace

// Example: "1.2.3-rc.1+abc" gives major 1, minor 2, patch 3, pre_release "rc.1" and build "abc";
// "1.2" fails because no '.' follows the minor number.
Result<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  unsigned* parts[] = {&version.major, &version.minor, &version.patch};
  for (size_t i = 0; i < 3; ++i) {
    auto number = parse_number(text);
    if (!number) return std::unexpected(number.error().with_context("version"));
    *parts[i] = *number;
    if (i < 2) {
      if (text.empty() || text[0] != '.') return fail("version: expected '.'");
      text.remove_prefix(1);
    }
  }
  // The pre-release runs from after '-' up to a '+' or the end. For "-rc+b", plus is 3 and
  // substr(1, 2) gives "rc". The text is then left starting at '+' so the build step below sees
  // it.
  if (!text.empty() && text[0] == '-') {
    const auto plus = text.find('+');
    version.pre_release = std::string(text.substr(1, plus == std::string_view::npos ? plus : plus - 1));
    if (version.pre_release.empty()) return fail("version: empty pre-release");
    text.remove_prefix(plus == std::string_view::npos ? text.size() : plus);
  }
  if (!text.empty() && text[0] == '+') {
    version.build = std::string(text.substr(1));
    if (version.build.empty()) return fail("version: empty build");
    text = {};
  }
  // Whatever is still left is an error, for example the 'x' in "1.2.3x".
  if (!text.empty()) return fail("version: unexpected character '" + std::string(1, text[0]) + "'");
  return version;
}

AppContext build_app_context(std::span<const EmbeddedFile> assets) {
  AppContext context;
  context.product_name = std::string(kProductName);
  context.identifier = std::string(kIdentifier);
  context.version = std::string(kVersion);
  context.window = WindowConfig{.label = std::string(kMainWindowLabel),
                                .url = "index.html",
                                .title = std::string(kProductName),
                                .width = 920,
                                .height = 700,
                                .min_width = 640,
                                .min_height = 520,
                                .is_centered = true,
                                .is_visible_at_creation = false,
                                .background = {20, 20, 19, 255}};
  context.content_security_policy = std::string(kContentSecurityPolicy);

  // An icon that fails to decompress or decode is dropped without notice. If every icon fails,
  // icon_sizes stays empty and default_icon stays absent.
  for (const auto& file : icon_images()) {
    auto png = decompress(file);
    if (!png) continue;
    auto image = platform::decode_image(std::span(reinterpret_cast<const unsigned char*>(png->data()), png->size()));
    if (image) context.icon_sizes.push_back(std::move(*image));
  }
  // Ascending by width, so back() is the widest image.
  std::sort(context.icon_sizes.begin(), context.icon_sizes.end(),
            [](const auto& a, const auto& b) { return a.width < b.width; });
  // The largest image: desktops scale it down for the tray and the task switcher.
  if (!context.icon_sizes.empty()) context.default_icon = context.icon_sizes.back();

  // The version is the fixed text above, which always parses.
  context.package = PackageInfo{.name = std::string(kProductName),
                                .version = parse_semver(kVersion).value_or(SemVer{}),
                                .authors = std::string(kProductName),
                                .description = "Tessarin desktop app: Vexil 1.1 and Vexil 1.0 running locally",
                                .package_name = "tessarin"};
  context.permissions = page_permissions();
  context.assets = assets;
  return context;
}

}  // namespace tessarin::app
