#include "app/neighbours.h"

#include "bridge/server.h"

namespace tessarin::app {

void spawn_startup_task(const boost::asio::any_io_executor& executor, std::shared_ptr<core::Core> core) {
  bridge::start_bridge(executor, std::move(core));
}

boost::asio::awaitable<void> stop_model_server(std::shared_ptr<core::Core> /*core*/) { co_return; }

const models::AdapterProfile& selected_profile(const core::Core& core) {
  const auto model = core::config_snapshot(core).settings.model;
  const auto* profile = models::adapter_by_id(model);
  return profile != nullptr ? *profile : models::adapter_profiles().front();
}

}  // namespace tessarin::app
