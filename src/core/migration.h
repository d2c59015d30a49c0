// Brings a config.json written by an older program (or the defaults of a first start) to the current
// schema. create_core applies it only to a Config whose schema is below kConfigSchema.
#pragma once

#include "core/config.h"

namespace tessarin::core {

void migrate_config(Config& config);

}  // namespace tessarin::core
