#include "app/core_tasks.h"

#include "base/async/runtime.h"
#include "bridge/startup.h"
#include "runtime/server_control.h"

namespace tessarin::app {

void spawn_startup_task(const boost::asio::any_io_executor& executor, boost::asio::any_io_executor blocking,
                        std::shared_ptr<core::Core> core) {
  spawn(executor, bridge::run_startup(std::move(core), std::move(blocking)));
}

boost::asio::awaitable<void> stop_model_server(std::shared_ptr<core::Core> core) {
  // Named values: GCC 12 may destroy a temporary inside a co_await expression twice. [gcc12-coroutines]
  std::shared_ptr<runtime::ModelServer> server = core->model_server;
  runtime::ServerControlOptions defaults;
  co_await runtime::stop_server(std::move(server), std::move(defaults));
}

}  // namespace tessarin::app
