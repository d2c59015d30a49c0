/*
 * Builds the JSON value trees of a Plan; plan_json nests the usage tree under "usage".
 */
#include "runtime/plan_result.h"

namespace tessarin::runtime {

nlohmann::json plan_usage_json(const PlanUsage& usage) {
  nlohmann::json json = {{"cached_tokens", usage.cached_tokens},
                         {"completion_tokens", usage.completion_tokens},
                         {"predicted_ms", usage.predicted_ms},
                         {"predicted_per_second", usage.predicted_per_second},
                         {"prompt_ms", usage.prompt_ms},
                         {"prompt_per_second", usage.prompt_per_second},
                         {"prompt_tokens", usage.prompt_tokens},
                         {"stop_type", usage.stop_type}};
  // The guard key appears only after a repair. The other figures are always written, as null when
  // the server sent none.
  if (usage.guard) json["guard"] = *usage.guard;
  return json;
}

nlohmann::json plan_json(const Plan& plan) {
  return {{"actions", plan.actions}, {"message", plan.message}, {"model", plan.model},
          {"ms", plan.ms},           {"raw", plan.raw},         {"usage", plan_usage_json(plan.usage)}};
}

}  // namespace tessarin::runtime
