// Starting the model server for the Core: the current settings become a launch plan (which builds to
// try, in which order, with which model, adapter and sizes), and launch_server stops whatever runs and
// hands the plan to a new supervisor. The outcome shows only in the published status.
// Thread-safety: call from any task on the async runtime; overlapping starts run one after the other,
// and a stop overtakes a start that has not launched yet (server_control.h).
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "runtime/server_control.h"

namespace tessarin::core {

struct Core;

// Does nothing at all unless the model list's "base" file is verified. Otherwise clears the prompt
// token cache, records the settings' model descriptor as the running model, and launches the plan:
// the builds of the preferred order that are present (runtime "cpu": cpu; "vulkan": vulkan, metal;
// "auto": vulkan, metal, cpu, without vulkan once it has failed), the base model file, the adapter of
// that descriptor, and the threads and ctx_size settings. With no build present the published status
// becomes the error "llama-server was not found in the app's files". Returns once the new supervisor
// runs (or the error is published), without waiting for readiness. The supervisor runs on the
// caller's executor. `options` shortens the waits for tests.
[[nodiscard]] boost::asio::awaitable<void> start_server(std::shared_ptr<Core> core,
                                                        runtime::ServerControlOptions options = {});

}  // namespace tessarin::core
