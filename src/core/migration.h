// Brings a config.json written by an older program (or the defaults of a first start) to the current
// schema. create_core applies it only to a Config whose schema is below kConfigSchema.
#pragma once

#include "core/config.h"

namespace tessarin::core {

// Sets the model to the default, clears adapter_path when (trimmed) it names a regular file whose
// SHA-256 is that of a built-in adapter, and sets the current schema; everything else is kept. Reads the
// named file whole, on the calling thread.
void migrate_config(Config& config);

}  // namespace tessarin::core
