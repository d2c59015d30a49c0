#include "app/neighbours.h"

#include "bridge/server.h"
#include "runtime/server_control.h"

namespace tessarin::app {

void spawn_startup_task(const boost::asio::any_io_executor& executor, std::shared_ptr<core::Core> core) {
  bridge::start_bridge(executor, std::move(core));
}

boost::asio::awaitable<void> stop_model_server(std::shared_ptr<core::Core> core) {
  // Named values: GCC 12 may destroy a temporary inside a co_await expression twice.
  std::shared_ptr<runtime::ModelServer> server = core->model_server;
  runtime::ServerControlOptions defaults;
  co_await runtime::stop_server(std::move(server), std::move(defaults));
}

}  // namespace tessarin::app
