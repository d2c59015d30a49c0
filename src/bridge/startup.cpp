#include "bridge/startup.h"

#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "base/async/runtime.h"
#include "core/base_model.h"
#include "core/core.h"
#include "core/model_list.h"
#include "models/manifest_loader.h"
#include "models/startup_verification.h"
#include "core/start_server.h"

namespace tessarin::bridge {
namespace {

// The files of the list in force that no marker proves yet, hashed one after the other on `blocking`.
boost::asio::awaitable<void> verify_model_files(std::shared_ptr<core::Core> core,
                                                boost::asio::any_io_executor blocking) {
  return models::verify_model_files(core::manifest_snapshot(*core), core->paths.models_dir, std::move(blocking));
}

}  // namespace

boost::asio::awaitable<void> run_startup(std::shared_ptr<core::Core> core, boost::asio::any_io_executor blocking,
                                         StartupOptions options) {
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  options.bridge.blocking = blocking;
  start_bridge(executor, core, std::move(options.bridge));

  // Arguments as named copies moved in: GCC 12 may destroy a temporary inside co_await twice. [gcc12-coroutines]
  std::shared_ptr<core::Core> for_list = core;
  boost::asio::any_io_executor list_pool = blocking;
  co_await core::reload_model_list(std::move(for_list), std::move(list_pool));

  std::shared_ptr<core::Core> for_files = core;
  boost::asio::any_io_executor files_pool = blocking;
  co_await verify_model_files(std::move(for_files), std::move(files_pool));
  core::emit(*core, core::Event::kChanged);

  if (core::may_start_server(*core)) {
    std::shared_ptr<core::Core> for_server = core;
    runtime::ServerControlOptions server_options = std::move(options.server);
    co_await core::start_server(std::move(for_server), std::move(server_options));
  }
}

}  // namespace tessarin::bridge
