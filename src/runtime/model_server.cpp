/*
 * Free functions over a ModelServer record, each taking only the lock of the field it reads or
 * replaces. A supervisor is registered with a new epoch, and its status and endpoint publications
 * go through the *_if_current functions. Those functions compare and write under the epoch lock,
 * so once a newer start has registered, the older supervisor's writes are refused.
 */
#include "runtime/model_server.h"

#include <utility>

namespace tessarin::runtime {

void set_runtime_status(ModelServer& server, RuntimeStatus status) { server.status.publish(std::move(status)); }

RuntimeStatus current_runtime_status(const ModelServer& server) { return server.status.get(); }

std::optional<ServerEndpoint> current_endpoint(const ModelServer& server) { return server.endpoint.get(); }

uint64_t register_supervisor(ModelServer& server, std::shared_ptr<StopSignal> signal) {
  // The epoch is raised before the new signal is stored, so from here on every publication
  // carrying the previous epoch is refused.
  const uint64_t epoch = server.supervisor_epoch.with([](uint64_t& current) { return ++current; });
  server.stop_signal.with([&](std::shared_ptr<StopSignal>& slot) { slot = std::move(signal); });
  return epoch;
}

std::shared_ptr<StopSignal> take_stop_signal(ModelServer& server) {
  // std::exchange hands back the stored pointer and leaves null behind, so a second take right
  // after returns null.
  return server.stop_signal.with(
      [](std::shared_ptr<StopSignal>& slot) { return std::exchange(slot, nullptr); });
}

bool publish_if_current(ModelServer& server, uint64_t epoch, RuntimeStatus status) {
  // For example, a supervisor registered as epoch 3 calls this after a newer start made the epoch
  // 4: the check fails, false comes back and the status is left as the newer supervisor set it.
  return server.supervisor_epoch.with([&](const uint64_t& current) {
    if (current != epoch) return false;
    set_runtime_status(server, std::move(status));
    return true;
  });
}

bool set_endpoint_if_current(ModelServer& server, uint64_t epoch, std::optional<ServerEndpoint> endpoint) {
  // Read before `endpoint` is moved into the slot.
  const bool is_ended = !endpoint.has_value();
  const bool is_set = server.supervisor_epoch.with([&](const uint64_t& current) {
    if (current != epoch) return false;
    server.endpoint.with([&](std::optional<ServerEndpoint>& slot) { slot = std::move(endpoint); });
    return true;
  });
  // The server of this attempt is gone or going: its idle connections can only fail.
  if (is_set && is_ended) server.connections->drop_idle();
  return is_set;
}

uint64_t next_generation(ModelServer& server) {
  // Pre-increment, so the value returned is exactly the one stored.
  return server.launch_counter.with([](uint64_t& counter) { return ++counter; });
}

void report_launch_failure(ModelServer& server, std::string_view variant) {
  // An empty hook is skipped; the call runs with the hook's lock held.
  server.launch_failure_hook.with([&](const LaunchFailureHook& hook) {
    if (hook) hook(variant);
  });
}

}  // namespace tessarin::runtime
