/*
 * Decides whether the model server may start: server_start_refusal checks licence acceptance
 * first, then the verified "base" entry, and may_start_server only inverts its answer.
 */
#include "core/base_model.h"

#include "core/core.h"
#include "core/model_list.h"
#include "models/marker.h"

namespace tessarin::core {

bool base_model_ready(const Core& core) {
  const auto base = find_manifest_entry(core, "base");
  // Without a "base" entry the disk is not looked at.
  return base && models::is_verified(core.paths.models_dir, *base);
}

std::optional<StartRefusal> server_start_refusal(const Core& core) {
  if (!config_snapshot(core).license_accepted) return StartRefusal::kLicenceNotAccepted;
  if (!base_model_ready(core)) return StartRefusal::kBaseModelMissing;
  return std::nullopt;
}

bool may_start_server(const Core& core) { return !server_start_refusal(core).has_value(); }

}  // namespace tessarin::core
