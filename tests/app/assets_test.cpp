/*
 * Checks the tables built into the program. The embedded page files must match their sources in
 * the tree byte for byte, with nothing extra. The three font licences share one stored stream.
 * Lookups and media types must be exact, and damaged or mis-sized streams must be refused. The
 * tests also pin the licence text, the app context (identity, window, security policy, icon) and
 * the semver parser.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/app_context.h"
#include "app/asset_table.h"
#include "app/license_text.h"
#include "base/hash.h"
#include "support/temp_dir.h"

namespace tessarin::app {
namespace {

const std::filesystem::path kSource = TESSARIN_SOURCE_DIR;
// The fonts come from the npm install in the build tree, so they may be absent; the tests below
// allow for that.
const std::filesystem::path kFonts = std::filesystem::path(TESSARIN_BINARY_DIR) / "npm/page_fonts/node_modules/@fontsource";

// Every key the page may have, with the file the build takes it from.
struct Source {
  std::string key;
  std::filesystem::path file;
};

// Builds one Source per key: six UI files, seven font files and three licence keys, all tied to
// one licence file.
std::vector<Source> expected_sources() {
  std::vector<Source> sources;
  for (const char* name : {"index.html", "main.js", "style.css", "logo.png", "wordmark.png", "wordmark-white.png"}) {
    sources.push_back({std::string("/") + name, kSource / "ui" / name});
  }
  for (const char* font : {"inter-latin-400-normal", "inter-latin-500-normal", "inter-latin-600-normal",
                           "newsreader-latin-400-normal", "newsreader-latin-500-normal",
                           "jetbrains-mono-latin-400-normal", "jetbrains-mono-latin-500-normal"}) {
    const std::string name(font);
    // The family is the name before "-latin-": "jetbrains-mono-latin-400-normal" gives
    // "jetbrains-mono", so the file is
    // kFonts/jetbrains-mono/files/jetbrains-mono-latin-400-normal.woff2.
    const std::string family = name.substr(0, name.find("-latin-"));
    sources.push_back({"/fonts/" + name + ".woff2", kFonts / family / "files" / (name + ".woff2")});
  }
  for (const char* family : {"inter", "jetbrains-mono", "newsreader"}) {
    // All three licence keys map to the same ui/fonts/OFL.txt.
    sources.push_back({std::string("/fonts/OFL-") + family + ".txt", kSource / "ui/fonts/OFL.txt"});
  }
  return sources;
}

TEST(PageAssets, EveryExistingSourceIsServedByteForByteAndNothingElse) {
  std::set<std::string> keys;
  // Every key in the table is collected, and each one matched below is erased; whatever is left
  // has no expected source.
  for (const auto& file : page_assets()) keys.insert(std::string(file.key));
  for (const auto& source : expected_sources()) {
    SCOPED_TRACE(source.key);
    const auto* file = find_embedded(page_assets(), source.key);
    // A source the build tree lacks, such as fonts that were not installed, must also be missing
    // from the table.
    if (!std::filesystem::exists(source.file)) {
      EXPECT_EQ(file, nullptr);
      continue;
    }
    ASSERT_NE(file, nullptr);
    auto bytes = decompress(*file);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    EXPECT_EQ(*bytes, testing::read_file(source.file));
    keys.erase(source.key);
  }
  // gtest evaluates the streamed message only when the expectation fails, so keys.begin() is
  // dereferenced only when a key is left over.
  EXPECT_TRUE(keys.empty()) << "unexpected key " << *keys.begin();
}

TEST(PageAssets, TheFontsAndTheirLicenceAreThereAfterTheNpmInstall) {
  // Without the installed fonts this check has nothing to test, so it is skipped rather than
  // failed.
  if (!std::filesystem::exists(kFonts)) GTEST_SKIP() << "the build has not installed the fonts";
  for (const auto& source : expected_sources()) {
    if (source.key.starts_with("/fonts/")) {
      EXPECT_NE(find_embedded(page_assets(), source.key), nullptr) << source.key;
    }
  }
}

TEST(PageAssets, TheThreeFontLicencesShareOneStoredStream) {
  const auto* inter = find_embedded(page_assets(), "/fonts/OFL-inter.txt");
  const auto* mono = find_embedded(page_assets(), "/fonts/OFL-jetbrains-mono.txt");
  const auto* newsreader = find_embedded(page_assets(), "/fonts/OFL-newsreader.txt");
  ASSERT_TRUE(inter && mono && newsreader);
  // Comparing data pointers proves the three entries refer to one stored brotli stream, not to
  // three equal copies.
  EXPECT_EQ(inter->brotli.data(), mono->brotli.data());
  EXPECT_EQ(inter->brotli.data(), newsreader->brotli.data());
  const auto text = decompress(*inter);
  ASSERT_TRUE(text.has_value());
  // One text for three families: it names every holder of the fonts' rights.
  for (const char* holder : {"Inter Project Authors", "Newsreader Project Authors", "JetBrains Mono Project Authors"}) {
    EXPECT_NE(text->find(holder), std::string::npos) << holder;
  }
}

TEST(PageAssets, OnlyExactKeysAreFound) {
  ASSERT_NE(find_embedded(page_assets(), "/index.html"), nullptr);
  // No normalisation is done: query, fragment, case, doubled slashes, dot segments, a missing
  // leading slash and a trailing slash all miss.
  for (const char* key : {"", "/", "index.html", "/index.html?x=1", "/index.html#top", "/INDEX.HTML", "//index.html",
                          "/./index.html", "/fonts/../index.html", "/fonts", "/fonts/", "/index.htm", "/index.html/"}) {
    EXPECT_EQ(find_embedded(page_assets(), key), nullptr) << key;
  }
}

// The type comes from the key alone, so "/a.svg" needs no asset. Only an extension in the last
// path segment counts, and it is case-sensitive: "/file.JS" and "/dir.js/file" both fall back to
// octet-stream.
TEST(PageAssets, MediaTypesFollowTheExtension) {
  const std::pair<const char*, const char*> table[] = {
      {"/index.html", "text/html; charset=utf-8"}, {"/main.js", "text/javascript; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},   {"/fonts/OFL-inter.txt", "text/plain; charset=utf-8"},
      {"/logo.png", "image/png"},                   {"/fonts/inter-latin-400-normal.woff2", "font/woff2"},
      {"/a.svg", "image/svg+xml"},                  {"/noextension", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"}, {"/file.JS", "application/octet-stream"},
  };
  for (const auto& [key, type] : table) EXPECT_EQ(media_type(key), type) << key;
}

TEST(EmbeddedFiles, ADamagedOrMisSizedStreamIsRefused) {
  const auto* real = find_embedded(page_assets(), "/index.html");
  ASSERT_NE(real, nullptr);
  // These two declare a size one below and one above what the real stream decodes to; junk is not
  // a valid stream at all.
  const EmbeddedFile longer{real->key, real->brotli, real->size - 1};
  const EmbeddedFile shorter{real->key, real->brotli, real->size + 1};
  const unsigned char junk[] = {1, 2, 3, 4, 5};
  const EmbeddedFile broken{real->key, junk, 10};
  for (const auto& file : {longer, shorter, broken}) {
    auto bytes = decompress(file);
    ASSERT_FALSE(bytes.has_value());
    // Each failure gives the same message, naming the entry's key.
    EXPECT_EQ(bytes.error().message, "embedded file /index.html is damaged");
  }
}

TEST(LicenceText, IsTheBaseModelLicenceByteForByte) {
  const auto text = base_model_license_text();
  // Pins the licence's exact length and SHA-256 digest, and requires line endings without carriage
  // returns.
  EXPECT_EQ(text.size(), 7669u);
  EXPECT_EQ(sha256_hex(text), "8cc15535a8a34b41888f644b339a1a9eb428af793a4f5e24df58a3e5b1487d74");
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
}

TEST(AppContext, HoldsTheIdentityWindowPolicyAndIcon) {
  const auto context = build_app_context(page_assets());
  EXPECT_EQ(context.product_name, "Tessarin");
  EXPECT_EQ(context.identifier, "app.tessarin.desktop");
  EXPECT_EQ(context.version, "0.3.1");
  EXPECT_EQ(context.package.version, (SemVer{0, 3, 1, "", ""}));
  EXPECT_EQ(context.package.description, "Tessarin desktop app: Vexil 1.1 and Vexil 1.0 running locally");
  EXPECT_EQ(context.content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'");

  const auto& window = context.window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Tessarin");
  EXPECT_NE(find_embedded(context.assets, "/" + window.url), nullptr);
  EXPECT_EQ(std::make_pair(window.width, window.height), std::make_pair(920.0, 700.0));
  EXPECT_EQ(std::make_pair(window.min_width, window.min_height), std::make_pair(640.0, 520.0));
  EXPECT_FALSE(window.is_visible_at_creation);
  EXPECT_TRUE(window.is_centered);
  EXPECT_EQ(window.background, (Rgba8{20, 20, 19, 255}));

  ASSERT_TRUE(context.default_icon.has_value());
  EXPECT_EQ(context.default_icon->width, 256);
  EXPECT_EQ(context.default_icon->pixels.size(), 256u * 256u * 4u);
  // Six icon sizes, the smallest (16) first.
  ASSERT_EQ(context.icon_sizes.size(), 6u);
  EXPECT_EQ(context.icon_sizes.front().width, 16);
  // The icon is a speech bubble: its corner transparent, its body opaque, the slot in its middle open.
  const auto alpha = [&](int x, int y) { return context.default_icon->pixels[(y * 256 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(64, 128), 255);
  EXPECT_EQ(alpha(128, 128), 0);
}

TEST(SemVer, ParsesTheFormAndRefusesTheRest) {
  EXPECT_EQ(parse_semver("0.3.1"), (SemVer{0, 3, 1, "", ""}));
  EXPECT_EQ(parse_semver("10.20.30-rc.1+build.5"), (SemVer{10, 20, 30, "rc.1", "build.5"}));
  EXPECT_EQ(parse_semver("1.2.3+b"), (SemVer{1, 2, 3, "", "b"}));
  // Refused: missing or extra parts, leading zeros, trailing text, empty pre-release or build
  // parts, letters, and a part too large to parse.
  for (const char* bad : {"", "1", "1.2", "1.2.", "1.2.3.4", "01.2.3", "1.2.3x", "1.2.3-", "1.2.3+", "a.b.c",
                          "1..3", "99999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tessarin::app
