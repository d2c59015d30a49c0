#include "app/commands.h"

#include "app/license_text.h"
#include "core/core.h"

namespace tessarin::app {

boost::asio::awaitable<CommandAnswer> license_text(CommandRequest /*request*/) {
  co_return nlohmann::json(std::string(base_model_license_text()));
}

boost::asio::awaitable<CommandAnswer> ui_ready(CommandRequest request) {
  auto core = take_core(request);
  if (!core) co_return std::unexpected(core.error());
  // Whatever started the program, the settings alone decide: with the licence accepted and
  // start_minimized on, the window waits in the tray.
  const auto config = core::config_snapshot(**core);
  if (!config.license_accepted || !config.settings.start_minimized) request.shell->show_main_window();
  co_return nlohmann::json(nullptr);
}

}  // namespace tessarin::app
