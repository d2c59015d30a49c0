#include "app/command_support.h"

#include "base/async/runtime.h"
#include "core/base_model.h"
#include "models/manifest_loader.h"
#include "runtime/start_server.h"

namespace tessarin::app {

boost::asio::awaitable<void> start_model_server(std::shared_ptr<core::Core> core) {
  // A named awaitable: GCC 12 may destroy a temporary inside a co_await expression twice.
  auto start = runtime::start_server(std::move(core));
  co_await std::move(start);
}

boost::asio::awaitable<void> reload_model_list(std::shared_ptr<core::Core> core,
                                               boost::asio::any_io_executor blocking) {
  const std::string url = core::config_snapshot(*core).settings.manifest_url;
  auto fetch = run_blocking(std::move(blocking),
                            [client = core->http_client, url] { return models::choose_manifest(*client, url); });
  models::ManifestChoice choice = co_await std::move(fetch);
  models::install_manifest(*core, std::move(choice));
}

bool may_start_model_server(const core::Core& core) {
  return core::config_snapshot(core).license_accepted.has_value() && core::base_model_ready(core);
}

}  // namespace tessarin::app
