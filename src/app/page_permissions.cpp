/*
 * Builds the page's fixed permission set and checks page calls against it. page_permissions turns
 * the service list into grants and fills the link scope from the host patterns. check_service_call
 * looks a service up, matches the caller's window label against the grant's patterns with
 * matches_pattern, then checks where the page came from. check_link decodes the address code point
 * by code point to refuse control characters and white space, then matches it against the scope's
 * deny and allow patterns with the same matcher.
 */
#include "app/page_permissions.h"

#include <algorithm>
#include <cstdint>

namespace tessarin::app {
namespace {

// By module: the nine core modules' default operations (92), then the file-open dialog and the link
// opener. Nearly all of the application, web view and window operations are queries.
constexpr std::string_view kGrantedServices[] = {
    // application (8)
    "app.name", "app.identifier", "app.version", "app.bundle_type", "app.shell_version",
    "app.supports_multiple_windows", "app.register_listener", "app.remove_listener",
    // event (4)
    "event.emit", "event.emit_to", "event.listen", "event.unlisten",
    // image (5)
    "image.new", "image.from_bytes", "image.from_path", "image.rgba", "image.size",
    // menu (22)
    "menu.new", "menu.append", "menu.prepend", "menu.insert", "menu.remove", "menu.remove_at", "menu.items",
    "menu.get", "menu.popup", "menu.create_default", "menu.set_as_app_menu", "menu.set_as_window_menu",
    "menu.text", "menu.set_text", "menu.is_enabled", "menu.set_enabled", "menu.set_accelerator",
    "menu.set_as_windows_menu", "menu.set_as_help_menu", "menu.is_checked", "menu.set_checked",
    "menu.set_icon",
    // path (8)
    "path.resolve_directory", "path.resolve", "path.normalize", "path.join", "path.dirname", "path.extname",
    "path.basename", "path.is_absolute",
    // resources (1)
    "resources.close",
    // tray (12)
    "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_menu", "tray.set_tooltip",
    "tray.set_title", "tray.set_visible", "tray.set_temp_dir_path", "tray.set_icon_as_template",
    "tray.set_show_menu_on_left_click", "tray.get_rect",
    // web view (4)
    "webview.get_all_webviews", "webview.webview_position", "webview.webview_size",
    "webview.internal_toggle_devtools",
    // window (28)
    "window.get_all_windows", "window.scale_factor", "window.inner_position", "window.outer_position",
    "window.inner_size", "window.outer_size", "window.is_fullscreen", "window.is_minimized",
    "window.is_maximized", "window.is_focused", "window.is_decorated", "window.is_resizable",
    "window.is_maximizable", "window.is_minimizable", "window.is_closable", "window.is_visible",
    "window.is_enabled", "window.is_always_on_top", "window.is_always_on_bottom",
    "window.is_on_all_workspaces", "window.title", "window.theme", "window.current_monitor",
    "window.primary_monitor", "window.monitor_from_point", "window.available_monitors",
    "window.cursor_position", "window.internal_toggle_maximize",
    // dialog (1), link opener (1)
    kDialogOpen, kOpenUrl};

// The hosts: the base model's licensor, the maker, the inference server's organisation on the code host,
// and the host of the model files.
constexpr std::string_view kLinkPatterns[] = {"https://www.llama.com/*", "https://tessarin.app/*",
                                              "https://github.com/ggml-org/*", "https://huggingface.co/*"};

// Only the pattern side widens: a backslash in a pattern matches only a backslash, while '/' also
// accepts one in the text.
bool same_char(char pattern, char text) { return pattern == text || (pattern == '/' && text == '\\'); }

// The code point at `text[i]`, advancing `i`; a byte that starts no valid sequence counts as itself.
char32_t next_code_point(std::string_view text, size_t& i) {
  const auto lead = static_cast<uint8_t>(text[i]);
  // The length comes from the lead byte's top bits: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3
  // and 11110xxx is 4. A continuation byte or any other lead gives 0 and is returned as itself, so
  // a stray byte from 0x80 to 0x9F counts as a C1 control.
  const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length <= 1 || i + length > text.size()) {
    ++i;
    return lead;
  }
  // Keeps the lead's payload bits. For 0xC3 0xA9, 0xC3 & 0x1F is 0x03, and the loop makes (0x03 <<
  // 6) | 0x29 = 0xE9.
  char32_t value = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<uint8_t>(text[i + k]);
    // A byte that is not 10xxxxxx breaks the sequence; only the lead is consumed, so the next call
    // starts at that byte.
    if ((byte & 0xC0) != 0x80) {
      ++i;
      return lead;
    }
    value = (value << 6) | (byte & 0x3F);
  }
  i += length;
  return value;
}

bool is_control_or_space(char32_t c) {
  // C0 controls, space, DEL and the C1 controls; the cases below are the Unicode space separators,
  // the line and paragraph separators and the byte order mark.
  if (c <= 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

PagePermissions page_permissions() {
  PagePermissions permissions;
  for (const auto service : kGrantedServices) {
    ServiceGrant grant{.window_patterns = {"main"}, .own_content_only = true, .scope = std::nullopt};
    if (service == kOpenUrl) grant.scope = kLinkScope;
    permissions.granted.emplace(std::string(service), std::move(grant));
  }
  // operator[] creates the scope under kLinkScope; its deny list stays empty, so only the allow
  // patterns limit links.
  LinkScope& links = permissions.scopes[kLinkScope];
  for (const auto pattern : kLinkPatterns) links.allow.emplace_back(pattern);
  return permissions;
}

Result<void> check_service_call(const PagePermissions& permissions, std::string_view window_label,
                                bool is_own_page, std::string_view service) {
  const std::string name(service);
  // The checks run in this order and the first that fails names the refusal: an ungranted service
  // is refused before its window or page is looked at.
  const auto entry = permissions.granted.find(name);
  if (entry == permissions.granted.end()) return fail(name + " not allowed: the page has no permission for it");
  const auto& windows = entry->second.window_patterns;
  // Window labels go through the address matcher, so the grant's "main" matches exactly the label
  // "main".
  if (std::none_of(windows.begin(), windows.end(),
                   [&](const std::string& pattern) { return matches_pattern(pattern, window_label); })) {
    return fail(name + " not allowed in window " + std::string(window_label));
  }
  if (entry->second.own_content_only && !is_own_page) {
    return fail(name + " not allowed: the page is not the application's own");
  }
  return {};
}

bool matches_pattern(std::string_view pattern, std::string_view text) {
  // Greedy with one point of return: the last `*` takes one more character whenever the rest fails.
  size_t p = 0, t = 0;
  std::optional<size_t> star_p, star_t;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = ++p;
      star_t = t;
    } else if (p < pattern.size() && same_char(pattern[p], text[t])) {
      ++p;
      ++t;
    } else if (star_p) {
      p = *star_p;
      // Example with pattern "a*b" and text "axb": the star is recorded at p=2, t=1. Then 'b'
      // fails against 'x', so the star takes 'x' (t=2), 'b' matches, and the loop ends with p=3,
      // the whole pattern.
      t = ++*star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Once the text is used up, only trailing stars may remain: "a*" matches "a", but "ab" does not
  // match "a".
  return p == pattern.size();
}

Result<void> check_link(const LinkScope& scope, std::string_view url, const std::optional<std::string>& program) {
  // next_code_point always moves i forward by at least one byte, so the scan ends; the whole
  // address is checked before any pattern.
  for (size_t i = 0; i < url.size();) {
    if (is_control_or_space(next_code_point(url, i))) {
      return fail("not opening an address that holds a control character or white space");
    }
  }
  const auto matches = [url](const std::string& pattern) { return matches_pattern(pattern, url); };
  // Deny is tested before the program and the allow list, so a denied address is refused as denied
  // even when a program is named.
  if (std::any_of(scope.deny.begin(), scope.deny.end(), matches)) {
    return fail("not opening " + std::string(url) + ": the address is denied");
  }
  if (program) return fail("not opening " + std::string(url) + " with " + *program + ": no program may be named");
  if (std::none_of(scope.allow.begin(), scope.allow.end(), matches)) {
    return fail("not opening " + std::string(url) + ": the address is outside the link scope");
  }
  return {};
}

}  // namespace tessarin::app
