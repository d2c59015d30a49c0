// Small pieces that the command bodies share: the model-server start they wait for.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "core/core.h"

namespace tessarin::app {

// Starts the model server anew for the current settings (a running one is stopped first) and returns
// once the start has been made; the outcome shows in the runtime status only.
[[nodiscard]] boost::asio::awaitable<void> start_model_server(std::shared_ptr<core::Core> core);

}  // namespace tessarin::app
