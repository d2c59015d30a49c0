// The services of the model server and the start-up sequence that the shell calls, each behind one named
// function here. The start-up task says what it does now and what it becomes.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "core/core.h"

namespace tessarin::app {

// Starts the start-up task on `executor` without waiting for it and keeps no handle to it. For now it
// binds the website bridge and serves it, which is the task's first step.
// TODO(lead): spawn bridge::run_startup(core) instead once the start-up sequence is merged.
void spawn_startup_task(const boost::asio::any_io_executor& executor, std::shared_ptr<core::Core> core);

// Stops the model server and waits for it, at most 10 seconds for its status to become stopped. Exit
// runs it on the main thread through block_on.
boost::asio::awaitable<void> stop_model_server(std::shared_ptr<core::Core> core);

}  // namespace tessarin::app
