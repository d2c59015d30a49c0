#include "app/command_support.h"

#include "core/start_server.h"

namespace tessarin::app {

boost::asio::awaitable<void> start_model_server(std::shared_ptr<core::Core> core) {
  // A named awaitable: GCC 12 may destroy a temporary inside a co_await expression twice [gcc12-coroutines].
  auto start = core::start_server(std::move(core));
  co_await std::move(start);
}

}  // namespace tessarin::app
