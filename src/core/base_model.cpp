#include "core/base_model.h"

#include "core/core.h"
#include "core/model_list.h"
#include "models/marker.h"
#include "models/model_files.h"

namespace tessarin::core {

bool base_model_ready(const Core& core) {
  const auto base = find_manifest_entry(core, "base");
  return base && models::is_verified(core.paths.models_dir, *base);
}

}  // namespace tessarin::core
