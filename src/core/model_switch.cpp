#include "core/model_switch.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "core/base_model.h"
#include "core/core.h"
#include "core/model_selection.h"
#include "core/start_server.h"

namespace tessarin::core {
namespace {

namespace asio = boost::asio;

// Whether the model the server was started with is not what the settings now ask for; false when no
// start has recorded one. The settings' descriptor is worked out under the running-model lock, so a
// start cannot record a new running model between the read and the comparison.
bool running_model_differs(Core& core) {
  return core.running_model.with([&](const std::optional<ModelDescriptor>& running) {
    return running.has_value() && descriptors_differ(*running, settings_model_descriptor(core));
  });
}

asio::awaitable<bool> switch_to(std::shared_ptr<Core> core, models::AdapterProfile profile,
                                runtime::ServerControlOptions options) {
  const std::string wanted(profile.id);
  const bool id_changed = config_snapshot(*core).settings.model != wanted;
  if (id_changed) {
    const uint64_t ticket = change_config(*core, [&](Config& config) { config.settings.model = wanted; });
    auto saving = save_changed_config(core, ticket);
    co_await std::move(saving);
  }
  emit(*core, Event::kChanged);

  const bool server_running = !std::holds_alternative<runtime::ServerStopped>(read_runtime_status(*core));
  // The settings may have named another adapter file while the save was awaited: its digest is taken on
  // the pool, so that the comparison below finds it in the memo.
  auto digest = remember_adapter_digest(core, core->blocking_executor);
  co_await std::move(digest);
  const bool model_differs = running_model_differs(*core);
  if (server_running && (id_changed || model_differs)) {
    if (may_start_server(*core)) {
      auto restart = start_server(core, std::move(options));
      co_await std::move(restart);
    }
  }
  if (id_changed) emit(*core, Event::kModelSwitched, {{"id", wanted}, {"name", std::string(profile.name)}});
  co_return id_changed;
}

}  // namespace

asio::awaitable<bool> apply_model_switch(std::shared_ptr<Core> core, models::AdapterProfile profile,
                                         runtime::ServerControlOptions options) {
  // A task of its own that hears no cancellation: a caller that leaves (a website closing its
  // connection) must not leave the new setting saved without its restart and its events. The caller still
  // waits for the end, so it holds the model lock across the whole switch.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // The awaitable made first, not built inside the co_await [gcc12-coroutines].
  auto switching = asio::co_spawn(executor, switch_to(std::move(core), std::move(profile), std::move(options)),
                                  asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  co_return co_await std::move(switching);
}

}  // namespace tessarin::core
