// The services of the model server and the start-up sequence that the shell calls, each behind one named
// function here until those parts join the program. Each says what it does now and what it becomes.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "core/core.h"
#include "models/adapters.h"

namespace tessarin::app {

// Starts the start-up task on `executor` without waiting for it and keeps no handle to it. For now it
// binds the website bridge and serves it, which is the task's first step.
// TODO(lead): spawn bridge::run_startup(core) instead once the start-up sequence is merged.
void spawn_startup_task(const boost::asio::any_io_executor& executor, std::shared_ptr<core::Core> core);

// Stops the model server and waits for it, at most 10 seconds for its status to become stopped. Exit
// runs it on the main thread through block_on. For now there is no model server, so it returns at once.
// TODO(lead): co_await runtime::stop_server(core->model_server) once the model server is merged.
boost::asio::awaitable<void> stop_model_server(std::shared_ptr<core::Core> core);

// The built-in profile whose id is the settings' model, else the first one ("vexil-1.1").
// TODO(lead): use core's selected_profile when the Core gains it; this is the same rule.
[[nodiscard]] const models::AdapterProfile& selected_profile(const core::Core& core);

}  // namespace tessarin::app
