// The two tasks the shell runs on the Core: the start-up sequence at start, and stopping the model
// server at exit.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "core/core.h"

namespace tessarin::app {

// Starts the start-up task (bridge::run_startup) on `executor` without waiting for it and keeps no
// handle to it; its fetch and its hashing run on `blocking`, the blocking pool.
void spawn_startup_task(const boost::asio::any_io_executor& executor, boost::asio::any_io_executor blocking,
                        std::shared_ptr<core::Core> core);

// Stops the model server and waits for it, at most 10 seconds for its status to become stopped. Exit
// runs it on the main thread through block_on.
boost::asio::awaitable<void> stop_model_server(std::shared_ptr<core::Core> core);

}  // namespace tessarin::app
