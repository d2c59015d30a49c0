// The pairing and website commands: open and close the pairing window, forget a paired website.
#include <string>
#include <vector>

#include "app/command_support.h"
#include "app/commands.h"
#include "base/clock.h"
#include "core/pairing_window.h"

namespace tessarin::app {

asio::awaitable<CommandAnswer> open_pairing(CommandRequest request) {
  auto core = take_core(request);
  if (!core) co_return std::unexpected(core.error());
  (*core)->pairing.with([](core::PairingWindow& window) {
    // One instant for both: the window's ten minutes and the new code's two start together. The old
    // code stops working at once.
    const MonoTime now = MonoClock::now();
    window.window_closes = now + core::kPairingWindowLength;
    core::refresh_pairing_code(window, now);
  });
  core::emit(**core, core::Event::kChanged);
  co_return nullptr;
}

asio::awaitable<CommandAnswer> close_pairing(CommandRequest request) {
  auto core = take_core(request);
  if (!core) co_return std::unexpected(core.error());
  // The code stays as it is; with the window closed the bridge refuses it.
  (*core)->pairing.with([](core::PairingWindow& window) { window.window_closes.reset(); });
  core::emit(**core, core::Event::kChanged);
  co_return nullptr;
}

asio::awaitable<CommandAnswer> revoke_site(CommandRequest request) {
  auto core = take_core(request);
  if (!core) co_return std::unexpected(core.error());
  auto id = take_string_arg(request, "id");
  if (!id) co_return std::unexpected(id.error());
  // The bridge looks every token up in this list, so the site is refused from its next request on.
  core::update_config(**core, [&](core::Config& config) {
    std::erase_if(config.paired, [&](const core::PairedSite& site) { return site.id == *id; });
  });
  core::emit(**core, core::Event::kChanged);
  co_return nullptr;
}

}  // namespace tessarin::app
