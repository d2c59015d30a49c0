// The start-up task: the one background task that brings a freshly created Core to a working state.
// It binds the bridge and starts serving, loads the model list, re-checks the model files on disk that
// no marker proves yet, tells the page that the state changed, and starts the model server when the
// licence has been accepted and the base model is verified. The shell spawns it once, detached, and
// nothing waits for it; the window, the commands and the bridge work while it runs.
// Threads: a task on the async runtime; the network fetch and the hashing run on the blocking pool, one
// file at a time. It holds no Core lock across a wait.
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "bridge/server.h"
#include "runtime/server_control.h"

namespace tessarin::core {
struct Core;
}

namespace tessarin::bridge {

struct StartupOptions {
  BridgeOptions bridge;
  runtime::ServerControlOptions server;  // tests shorten the model server's waits
};

// Strictly in this order, each step finished before the next: start_bridge on the task's own executor
// (when no port is free the standard-error line is written and the rest goes on); the model list for
// the manifest_url setting, fetched on `blocking` and installed (which emits "changed"); the model files
// that need it verified one after the other on `blocking`; "changed" with an empty object; and, when the
// Config holds a licence acceptance and base_model_ready holds, start_server. No step's failure stops
// the sequence, and nothing is reported to the caller: each step shows its outcome in the Core.
// `blocking` is the blocking pool, the bridge's too (it replaces options.bridge.blocking). Holds its
// reference to the Core until it ends.
[[nodiscard]] boost::asio::awaitable<void> run_startup(std::shared_ptr<core::Core> core,
                                                       boost::asio::any_io_executor blocking,
                                                       StartupOptions options = {});

}  // namespace tessarin::bridge
