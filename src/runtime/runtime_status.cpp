/*
 * Renders each RuntimeStatus alternative as a JSON object through one visitor, so each state emits
 * only its own fields.
 */
#include "runtime/runtime_status.h"

#include <nlohmann/json.hpp>

namespace tessarin::runtime {
namespace {

struct ToJson {
  nlohmann::json operator()(const ServerStopped&) const { return {{"state", "stopped"}}; }
  nlohmann::json operator()(const ServerStarting& s) const {
    return {{"state", "starting"}, {"variant", s.variant}};
  }
  nlohmann::json operator()(const ServerReady& s) const {
    // The keys are written in ascending order, matching the tree's own ordering.
    return {{"lora", s.lora}, {"port", s.port}, {"state", "ready"}, {"variant", s.variant}};
  }
  nlohmann::json operator()(const ServerError& s) const { return {{"message", s.message}, {"state", "error"}}; }
};

}  // namespace

nlohmann::json runtime_status_json(const RuntimeStatus& status) { return std::visit(ToJson{}, status); }

}  // namespace tessarin::runtime
