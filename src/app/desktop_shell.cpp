/*
 * Implements the desktop Shell on the platform layer. open_window wires the web view's file
 * requests to the embedded page assets and its calls to either the command table or the shell's
 * services. Calls whose kind is not "service" go through route_command to handle_page_call and
 * come back as JSON text or a refusal message. Service calls are permission-checked in
 * call_service, and only opening a link and the open-file dialog are carried out. Methods other
 * threads call post their work to the main loop while holding a shared pointer to the shell, so
 * the window and tray are touched only there.
 */
#include "app/desktop_shell.h"

#include "app/asset_table.h"
#include "app/page_services.h"
#include "app/setup.h"
#include "base/json_reader.h"
#include "platform/link_opener.h"
#include "platform/main_loop.h"

namespace tessarin::app {
namespace {

// A command goes to the table with its arguments as JSON text ("" when the page sent none).
void route_command(const CommandTable& commands, const PageCallContext& context, platform::PageCall call,
                   platform::PageReply reply) {
  // Answers are serialised compactly with non-ASCII kept as is. Invalid UTF-8 is replaced rather
  // than making dump throw.
  Responder respond = [reply](CommandAnswer answer) {
    if (answer) {
      reply(true, answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else {
      reply(false, answer.error().message);
    }
  };
  // The literal "null" that the page sends for no arguments becomes empty text, so it is not
  // parsed at all.
  handle_page_call(commands, context, std::move(call.name), call.args_json == "null" ? "" : call.args_json,
                   std::move(respond));
}

}  // namespace

DesktopShell::DesktopShell(const AppContext& context, std::unique_ptr<const platform::XdgAutostart> autostart,
                           std::filesystem::path private_dir)
    : context_(context), autostart_(std::move(autostart)), private_dir_(std::move(private_dir)) {}

void DesktopShell::open_window(const CommandTable& commands, PageCallContext call_context) {
  const auto& config = context_.window;
  platform::MainWindowOptions options{
      .title = config.title,
      .width = static_cast<int>(config.width),
      .height = static_cast<int>(config.height),
      .min_width = static_cast<int>(config.min_width),
      .min_height = static_cast<int>(config.min_height),
      .background = {config.background.red, config.background.green, config.background.blue,
                     config.background.alpha},
      .icons = context_.icon_sizes,
      .page = config.url,
      .content_security_policy = context_.content_security_policy,
      .serve = [assets = context_.assets](std::string_view path) -> std::optional<platform::ServedFile> {
        // An unknown path and a damaged stream both give nullopt. The file is decompressed again
        // on each request, with nothing cached.
        const auto* file = find_embedded(assets, path);
        if (file == nullptr) return std::nullopt;
        auto bytes = decompress(*file);
        if (!bytes) return std::nullopt;
        return platform::ServedFile{std::move(*bytes), std::string(media_type(file->key))};
      },
      .on_call =
          [&commands, call_context, weak = weak_from_this()](platform::PageCall call, platform::PageReply reply) {
            if (call.kind != "service") {
              route_command(commands, call_context, std::move(call), std::move(reply));
            } else if (auto self = weak.lock()) {
              self->call_service(call, std::move(reply));
            } else {
              reply(false, call.name + " is not available to the page");
            }
          },
      // The main window refuses every call of a page that is not our own before it gets here.
      .events_refusal = [&app = context_]() -> std::optional<std::string> {
        // Asks whether this window may listen for events. nullopt means allowed; otherwise the
        // refusal text is returned.
        auto allowed = check_service_call(app.permissions, app.window.label, true, kEventListen);
        if (allowed) return std::nullopt;
        return allowed.error().message;
      }};
  window_ = platform::MainWindow::create(std::move(options));
}

void DesktopShell::call_service(const platform::PageCall& call, platform::PageReply reply) {
  const auto& permissions = context_.permissions;
  // The main window refuses every call of a page that is not our own before it gets here.
  if (auto allowed = check_service_call(permissions, context_.window.label, true, call.name); !allowed) {
    reply(false, allowed.error().message);
    return;
  }
  auto args = read_json(call.args_json);
  if (!args) {
    reply(false, call.name + ": malformed arguments");
    return;
  }
  if (call.name == kOpenUrl) {
    auto link = read_open_url_args(*args);
    if (!link) {
      reply(false, link.error().message);
      return;
    }
    // The link is checked against the scope that the grant names. A grant without a scope, or one
    // naming an unknown scope, is checked against an empty LinkScope.
    const auto scope = permissions.granted.at(call.name).scope;
    const auto found = scope ? permissions.scopes.find(*scope) : permissions.scopes.end();
    const LinkScope nothing;
    if (auto allowed = check_link(found != permissions.scopes.end() ? found->second : nothing, link->url,
                                  link->program);
        !allowed) {
      reply(false, allowed.error().message);
      return;
    }
    // The reply is deferred to the opener's callback. Success answers the JSON text "null".
    platform::open_in_default_browser(link->url, [reply](Result<void> opened) {
      reply(opened.has_value(), opened ? "null" : opened.error().message);
    });
    return;
  }
  // With no window (before open_window or after close), a dialog call falls through to the
  // not-available refusal.
  if (call.name == kDialogOpen && window_ != nullptr) {
    auto filters = read_dialog_args(*args);
    if (!filters) {
      reply(false, filters.error().message);
      return;
    }
    // A chosen path answers as a JSON string. A cancelled dialog is still a success and answers
    // null.
    window_->choose_file(std::move(*filters), [reply](std::optional<std::string> path) {
      reply(true, path ? nlohmann::json(*path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                       : "null");
    });
    return;
  }
  // Granted or not, what the page does not use is not carried out.
  reply(false, call.name + " is not available to the page");
}

void DesktopShell::close() {
  // Clearing the flag first makes later set_tray_tooltip calls return false. Tooltips already
  // posted find tray_ empty.
  has_tray_ = false;
  tray_.reset();
  window_.reset();
}

void DesktopShell::show_main_window() {
  // The shared pointer keeps the shell alive until the posted work runs. window_ is tested there
  // because close may have run in between.
  platform::post_to_main([self = shared_from_this()] {
    if (self->window_ != nullptr) self->window_->show();
  });
}

bool DesktopShell::set_tray_tooltip(std::string text) {
  if (!has_tray_) return false;
  // Posted, not waited for: the caller may be the bridge's thread. The main loop runs posted work in
  // order, so an event emitted after this reaches the page after the tooltip has changed.
  platform::post_to_main([self = shared_from_this(), text = std::move(text)] {
    if (self->tray_ != nullptr) self->tray_->set_tooltip(text);
  });
  return true;
}

void DesktopShell::emit(std::string_view name, std::string payload_json) {
  // The name is copied into a std::string because the caller's view may not outlive the posted
  // work.
  platform::post_to_main([self = shared_from_this(), name = std::string(name), payload = std::move(payload_json)] {
    if (self->window_ != nullptr) self->window_->deliver_event(name, payload);
  });
}

// Only asks the main loop to quit with `code`. The window and tray are left for close.
void DesktopShell::request_exit(int code) { platform::quit_main_loop(code); }

Result<void> DesktopShell::create_tray(TraySpec spec) {
  // The tray's callback holds only a weak pointer, so it takes no ownership of the shell that owns
  // the tray.
  std::weak_ptr<DesktopShell> weak = shared_from_this();
  platform::TrayOptions options{.indicator_id = context_.identifier,
                                .icon = std::move(spec.icon),
                                .tooltip = std::move(spec.tooltip),
                                .items = {},
                                .image_dir = private_dir_,
                                .on_item = [weak](const std::string& id) {
                                  if (auto self = weak.lock()) on_tray_menu_item(*self, id);
                                }};
  for (auto& item : spec.items) options.items.push_back({std::move(item.id), std::move(item.text)});
  auto tray = platform::Tray::create(std::move(options));
  if (!tray) return std::unexpected(tray.error());
  tray_ = std::move(*tray);
  // The flag is raised only after the tray is stored. A failed create leaves both the earlier tray
  // and the flag as they were.
  has_tray_ = true;
  return {};
}

}  // namespace tessarin::app
