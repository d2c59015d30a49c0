#include "core/server_link.h"

#include <nlohmann/json.hpp>

#include "base/async/runtime.h"
#include "core/core.h"

namespace tessarin::core {

void mark_vulkan_failed(const std::shared_ptr<Core>& core) {
  // The hook runs in a supervising task, which may be on the bridge's thread: the save goes on as a task
  // of its own.
  const uint64_t ticket = change_config(*core, [](Config& config) { config.vulkan_failed = true; });
  spawn(core->blocking_executor, save_changed_config(core, ticket));
}

void on_backend_failed(const std::weak_ptr<Core>& core, std::string_view variant) {
  if (variant != "vulkan") return;
  if (const auto strong = core.lock()) mark_vulkan_failed(strong);
}

boost::asio::awaitable<void> forward_runtime_changes(std::weak_ptr<Core> core,
                                                     WatchReceiver<runtime::RuntimeStatus> receiver) {
  // The loop shape that GCC 12 compiles correctly (see watch.h). [gcc12-coroutines]
  for (;;) {
    const bool open = co_await receiver.changed();
    if (!open) co_return;
    // Held only for the event: the last reference may go here, and the Core then ends with this task.
    const auto strong = core.lock();
    if (!strong) co_return;
    emit(*strong, Event::kChanged);
  }
}

}  // namespace tessarin::core
