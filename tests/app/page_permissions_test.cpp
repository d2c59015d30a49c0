/*
 * Checks the page's permission table and the checks built on it: which services the main window
 * may call, the link scope that decides which web addresses may be opened, a wildcard matcher
 * whose rules the window and address cases follow, and the parsing of arguments for the link
 * opener and the file dialog. page_permissions() builds the table, and check_service_call and
 * check_link are given parts of it. Each test runs a list of cases and prints the input on
 * failure.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/page_permissions.h"
#include "app/page_services.h"

namespace tessarin::app {
namespace {

TEST(PagePermissions, GrantsNinetyFourServicesByModuleEachForTheMainWindowAndOwnContent) {
  const auto permissions = page_permissions();
  std::map<std::string, int> by_module;
  // Groups grants by the text before the first dot, so window.title counts under window; a name
  // with no dot would count whole.
  for (const auto& [service, grant] : permissions.granted) {
    ++by_module[service.substr(0, service.find('.'))];
    EXPECT_EQ(grant.window_patterns, std::vector<std::string>{"main"}) << service;
    EXPECT_TRUE(grant.own_content_only) << service;
    // Only the link opener carries a scope, the link scope; every other grant has none.
    EXPECT_EQ(grant.scope, service == kOpenUrl ? std::optional<int>(kLinkScope) : std::nullopt) << service;
  }
  // 94 in all, which is the sum of the per-module counts below.
  EXPECT_EQ(permissions.granted.size(), 94u);
  const std::map<std::string, int> expected{{"app", 8},   {"event", 4},     {"image", 5}, {"menu", 22},
                                            {"path", 8},  {"resources", 1}, {"tray", 12}, {"webview", 4},
                                            {"window", 28}, {"dialog", 1},  {"opener", 1}};
  EXPECT_EQ(by_module, expected);
  // Exactly one scope exists, with four allow patterns and no deny patterns.
  ASSERT_EQ(permissions.scopes.size(), 1u);
  const auto& links = permissions.scopes.at(kLinkScope);
  EXPECT_EQ(links.allow, (std::vector<std::string>{"https://www.llama.com/*", "https://tessarin.app/*",
                                                    "https://github.com/ggml-org/*", "https://huggingface.co/*"}));
  EXPECT_TRUE(links.deny.empty());
}

TEST(PagePermissions, CheckOfAServiceCall) {
  const auto permissions = page_permissions();
  struct Case {
    const char* window;
    bool own_page;
    const char* service;
    const char* refusal;  // nullptr: allowed
  };
  // Three refusals with distinct messages: a service missing from the table, matched
  // case-sensitively and including the empty name; a window that is not exactly "main"; and a page
  // that is not the application's own.
  const Case cases[] = {
      {"main", true, "event.listen", nullptr},
      {"main", true, "dialog.open", nullptr},
      {"main", true, "opener.open_url", nullptr},
      {"main", true, "window.title", nullptr},
      {"main", true, "tray.set_title", nullptr},
      // Not in the table.
      {"main", true, "dialog.save", "dialog.save not allowed: the page has no permission for it"},
      {"main", true, "dialog.message", "dialog.message not allowed: the page has no permission for it"},
      {"main", true, "opener.open_path", "opener.open_path not allowed: the page has no permission for it"},
      {"main", true, "opener.reveal_item_in_dir",
       "opener.reveal_item_in_dir not allowed: the page has no permission for it"},
      {"main", true, "autostart.enable", "autostart.enable not allowed: the page has no permission for it"},
      {"main", true, "autostart.is_enabled", "autostart.is_enabled not allowed: the page has no permission for it"},
      {"main", true, "window.set_title", "window.set_title not allowed: the page has no permission for it"},
      {"main", true, "app.exit", "app.exit not allowed: the page has no permission for it"},
      {"main", true, "Dialog.open", "Dialog.open not allowed: the page has no permission for it"},
      {"main", true, "", " not allowed: the page has no permission for it"},
      // Another window, another origin.
      {"other", true, "dialog.open", "dialog.open not allowed in window other"},
      {"Main", true, "dialog.open", "dialog.open not allowed in window Main"},
      {"main2", true, "event.listen", "event.listen not allowed in window main2"},
      {"main", false, "opener.open_url", "opener.open_url not allowed: the page is not the application's own"},
  };
  for (const auto& c : cases) {
    const auto result = check_service_call(permissions, c.window, c.own_page, c.service);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(result.has_value()) << c.service << " in " << c.window;
    } else {
      // Refusals are compared by their full message.
      EXPECT_EQ(result, Result<void>(fail(c.refusal))) << c.service << " in " << c.window;
    }
  }
}

TEST(PagePermissions, AddressCheckOfTheLinkOpener) {
  const auto scope = page_permissions().scopes.at(kLinkScope);
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      // The page's links and the maker's site.
      {"https://www.llama.com/llama3_2/use-policy", true},
      {"https://github.com/ggml-org/llama.cpp", true},
      {"https://huggingface.co/bartowski/Llama-3.2-3B-Instruct-GGUF", true},
      {"https://tessarin.app/", true},
      {"https://tessarin.app/docs/desktop", true},
      // A query or a fragment after a permitted path.
      {"https://huggingface.co/a?b=c&d=e", true},
      {"https://www.llama.com/llama3_2/use-policy#section-2", true},
      // http, whatever the host.
      {"http://www.llama.com/llama3_2/use-policy", false},
      {"http://tessarin.app/", false},
      // The exact host, then "/".
      {"https://tessarin.app", false},
      {"https://eviltessarin.app/", false},
      {"https://tessarin.app.evil.com/", false},
      {"https://tessarin.app@evil.com/", false},
      {"https://www.tessarin.app/", false},
      {"https://cdn.huggingface.co/x", false},
      {"https://llama.com/llama3_2/use-policy", false},
      {"HTTPS://tessarin.app/", false},
      {"https://Tessarin.app/", false},
      // The code host: the organisation's segment only, in its own letter case.
      {"https://github.com/", false},
      {"https://github.com/other/llama.cpp", false},
      {"https://github.com/ggml-org", false},
      {"https://github.com/ggml-orgx/llama.cpp", false},
      {"https://github.com/GGML-org/llama.cpp", false},
      {"https://github.com/Ggml-Org/llama.cpp", false},
      // A pattern's "/" also accepts a backslash; nothing is normalised or decoded.
      {"https:\\\\tessarin.app\\x", true},
      {"https://github.com\\ggml-org\\llama.cpp", true},
      {"https://github.com/ggml-org/../evil", true},
      {"https://github.com/%67gml-org/llama.cpp", false},
      // Other schemes.
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
      // Control characters and white space: the address goes to another program.
      {"https://tessarin.app/ x", false},
      {"https://tessarin.app/\tx", false},
      {"https://tessarin.app/\nx", false},
      {"https://tessarin.app/x\r", false},
      {std::string("https://tessarin.app/\0x", 23), false},
      {"https://tessarin.app/\x7f", false},
      {"https://tessarin.app/\xc2\x85", false},          // next line (C1)
      {"https://tessarin.app/\xc2\xa0x", false},         // no-break space
      {"https://tessarin.app/\xe2\x80\xa8x", false},     // line separator
      {"https://tessarin.app/\xe3\x80\x80x", false},     // ideographic space
      {"https://tessarin.app/'; rm -rf ~; '", false},
      {"https://tessarin.app/$(touch%20x)`id`;|&", true},  // harmless: one argument, no shell
      {"https://tessarin.app/caf\xc3\xa9", true},
  };
  for (const auto& c : cases) {
    // The third argument is a program named by the call, and nullopt means none was named.
    EXPECT_EQ(check_link(scope, c.url, std::nullopt).has_value(), c.allowed) << c.url;
  }
  // A permitted address is refused when the call names a program to open it with.
  EXPECT_EQ(check_link(scope, "https://tessarin.app/", std::string("firefox")),
            Result<void>(fail("not opening https://tessarin.app/ with firefox: no program may be named")));
  EXPECT_EQ(check_link(scope, "https://example.com/", std::nullopt),
            Result<void>(fail("not opening https://example.com/: the address is outside the link scope")));
  // A deny pattern wins over an allow pattern.
  const LinkScope denying{.allow = {"https://*"}, .deny = {"https://*/private/*"}};
  EXPECT_TRUE(check_link(denying, "https://a.example/public/x", std::nullopt).has_value());
  // The deny message differs from the one for an address outside the scope.
  EXPECT_EQ(check_link(denying, "https://a.example/private/x", std::nullopt),
            Result<void>(fail("not opening https://a.example/private/x: the address is denied")));
}

TEST(PagePermissions, PatternMatching) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // '*' matches any run of characters, including '/' and the empty run. Without a star the whole
  // text must match, with no prefix and no trailing space, so "a*b" fails on "a/x/bc". A '/' in
  // the pattern also matches a backslash, but not the other way round.
  const Case cases[] = {
      {"*", "", true},           {"*", "anything/at/all", true}, {"a*b", "ab", true},
      {"a*b", "a/x/b", true},    {"a*b", "a/x/bc", false},       {"a*b*c", "abxbxc", true},
      {"a*b*c", "abxbx", false}, {"a/b", "a\\b", true},          {"a\\b", "a/b", false},
      {"abc", "abcd", false},    {"abcd", "abc", false},         {"**", "x", true},
      {"main", "main", true},    {"main", "mai", false},         {"main", "main ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_pattern(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

TEST(PageServices, ArgumentsOfTheLinkOpenerAndTheFileDialog) {
  using nlohmann::json;
  // The opener takes url and an optional with; a null with counts as absent.
  auto link = read_open_url_args(json{{"url", "https://tessarin.app/"}});
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->url, "https://tessarin.app/");
  EXPECT_EQ(link->program, std::nullopt);
  EXPECT_EQ(read_open_url_args(json{{"url", "u"}, {"with", "firefox"}})->program, "firefox");
  EXPECT_EQ(read_open_url_args(json{{"url", "u"}, {"with", nullptr}})->program, std::nullopt);
  // Errors name the field and the JSON type found, and a null document is reported as missing.
  EXPECT_EQ(read_open_url_args(json{{"url", 3}}).error().message,
            "opener.open_url: url must be a text, got number");
  EXPECT_EQ(read_open_url_args(json(nullptr)).error().message,
            "opener.open_url: the arguments must be an object, got missing");
  EXPECT_EQ(read_open_url_args(json{{"url", "u"}, {"with", true}}).error().message,
            "opener.open_url: with must be a text, got boolean");

  // Each extension becomes a glob that accepts either case letter by letter, so "gguf" gives
  // "*.[gG][gG][uU][fF]", while digits stay as they are, as in tar2.
  auto filters = read_dialog_args(json::parse(R"({"filters": [{"name": "GGUF LoRA adapter", "extensions": ["gguf"]}]})"));
  ASSERT_TRUE(filters.has_value());
  ASSERT_EQ(filters->size(), 1u);
  EXPECT_EQ((*filters)[0].name, "GGUF LoRA adapter");
  EXPECT_EQ((*filters)[0].patterns, std::vector<std::string>{"*.[gG][gG][uU][fF]"});
  EXPECT_EQ(read_dialog_args(json::parse(R"({"filters": [{"name": "x", "extensions": ["tar2", "Q"]}]})"))
                ->at(0)
                .patterns,
            (std::vector<std::string>{"*.[tT][aA][rR]2", "*.[qQ]"}));
  // Null or an object without filters gives an empty list.
  EXPECT_TRUE(read_dialog_args(json(nullptr))->empty());
  EXPECT_TRUE(read_dialog_args(json::object())->empty());
  // Refused inputs: wildcard, bracketed, empty or non-text extensions, a filter without
  // extensions, filters that are not objects or not in a list, and a top-level array.
  for (const char* bad : {R"({"filters": [{"name": "x", "extensions": ["*"]}]})",
                          R"({"filters": [{"name": "x", "extensions": ["g[g]uf"]}]})",
                          R"({"filters": [{"name": "x", "extensions": [""]}]})",
                          R"({"filters": [{"name": "x", "extensions": [7]}]})",
                          R"({"filters": [{"name": "x"}]})", R"({"filters": ["gguf"]})", R"({"filters": "gguf"})",
                          R"([1])"}) {
    EXPECT_FALSE(read_dialog_args(json::parse(bad)).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tessarin::app
