/*
 * Plan generation under the Core's model lock: the start instant is taken before the wait, and the
 * two callbacks read the active model and the current settings from the Core each time they are
 * called.
 */
#include "core/generate_plan_locked.h"

#include "core/core.h"
#include "core/model_selection.h"

namespace tessarin::core {

runtime::ActiveModelFn active_model_of(Core& core) {
  return [&core] {
    const ModelDescriptor active = active_model_descriptor(core);
    return runtime::ActiveModel{model_descriptor_json(active), active.strict_schema};
  };
}

runtime::PlanContext plan_context(Core& core) {
  return {core.token_cache, [&core] {
            const Settings settings = config_snapshot(core).settings;
            return runtime::PlanSettings{settings.ctx_size, settings.json_grammar};
          }};
}

boost::asio::awaitable<std::expected<runtime::Plan, runtime::PlanError>> generate_plan_locked(
    std::shared_ptr<Core> core, prompt::PlanRequest request, runtime::ServerTimeouts timeouts) {
  const MonoTime start = MonoClock::now();
  // The guard lives until co_return, so the lock passes on only after the generation's co_await
  // ends; the shared_ptr keeps the Core alive for the captured references.
  AsyncMutex::Guard held = co_await core->model_lock.lock();
  auto generation =
      runtime::generate_plan(start, plan_context(*core), *core->model_server, std::move(request), active_model_of(*core), timeouts);
  co_return co_await std::move(generation);
}

}  // namespace tessarin::core
