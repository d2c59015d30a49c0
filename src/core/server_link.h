// What ties the Core to its model server record: the launch-failure hook that takes a failed Vulkan
// build out of the automatic order, and the task that turns every status publication into the
// "changed" event. Both hold the Core only weakly, so neither keeps it alive; create_core installs
// the one and starts the other.
// Thread-safety: call from any thread; the forwarder runs as one task on the async runtime.
#pragma once

#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/async/watch.h"
#include "runtime/runtime_status.h"

namespace tessarin::core {

struct Core;

// Sets vulkan_failed (also when it is already set) and leaves the save of config.json to the write
// executor without waiting for it; a failed save is reported on standard error. Sends no event: the
// status changes that follow a failed launch do.
void mark_vulkan_failed(const std::shared_ptr<Core>& core);

// The launch-failure hook's body: for the variant exactly "vulkan", and while the Core still exists,
// marks the Vulkan build as failed. Anything else does nothing. The supervisor calls it while holding
// the hook slot's lock, so the config lock is taken inside that one.
void on_backend_failed(const std::weak_ptr<Core>& core, std::string_view variant);

// Sends "changed" with {} for every change of the status channel's version since the receiver last
// looked (several quick publications may give one event, never none after the last). Ends when the
// channel closes or the Core is gone.
[[nodiscard]] boost::asio::awaitable<void> forward_runtime_changes(
    std::weak_ptr<Core> core, WatchReceiver<runtime::RuntimeStatus> receiver);

}  // namespace tessarin::core
