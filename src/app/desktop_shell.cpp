#include "app/desktop_shell.h"

#include "app/asset_table.h"
#include "app/setup.h"
#include "platform/main_loop.h"

namespace tessarin::app {
namespace {

// Long enough for a busy main loop, short enough that a worker is not held for good when the loop is
// blocked at exit or has ended.
constexpr std::chrono::milliseconds kTooltipPatience{2'000};

// A page call: a command goes to the table, a shell service through the page's permission set.
void route_page_call(const CommandTable& commands, const PageCallContext& context, const AppContext& app,
                     platform::PageCall call, platform::PageReply reply) {
  Responder respond = [reply](CommandAnswer answer) {
    if (answer) {
      reply(true, answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else {
      reply(false, answer.error().message);
    }
  };
  if (call.kind == "service") {
    auto allowed = check_service_call(app.permissions, app.window.label, true, call.name);
    respond(allowed ? fail(call.name + " is not available") : CommandAnswer(std::unexpected(allowed.error())));
    return;
  }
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
        const auto* file = find_embedded(assets, path);
        if (file == nullptr) return std::nullopt;
        auto bytes = decompress(*file);
        if (!bytes) return std::nullopt;
        return platform::ServedFile{std::move(*bytes), std::string(media_type(file->key))};
      },
      .on_call = [&commands, call_context, &app = context_](platform::PageCall call, platform::PageReply reply) {
        route_page_call(commands, call_context, app, std::move(call), std::move(reply));
      }};
  window_ = platform::MainWindow::create(std::move(options));
}

void DesktopShell::close() {
  has_tray_ = false;
  tray_.reset();
  window_.reset();
}

void DesktopShell::show_main_window() {
  platform::post_to_main([self = shared_from_this()] {
    if (self->window_ != nullptr) self->window_->show();
  });
}

bool DesktopShell::set_tray_tooltip(std::string text) {
  if (!has_tray_) return false;
  platform::run_on_main(
      [self = shared_from_this(), text = std::move(text)] {
        if (self->tray_ != nullptr) self->tray_->set_tooltip(text);
      },
      kTooltipPatience);
  return true;
}

void DesktopShell::emit(std::string_view name, std::string payload_json) {
  platform::post_to_main([self = shared_from_this(), name = std::string(name), payload = std::move(payload_json)] {
    if (self->window_ != nullptr) self->window_->deliver_event(name, payload);
  });
}

void DesktopShell::request_exit(int code) { platform::quit_main_loop(code); }

Result<void> DesktopShell::create_tray(TraySpec spec) {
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
  has_tray_ = true;
  return {};
}

}  // namespace tessarin::app
