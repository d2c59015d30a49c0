#include "core/migration.h"

namespace tessarin::core {

void migrate_config(Config& config) {
  // Older programs may have saved a model id this one no longer offers.
  config.settings.model = Settings{}.model;
  config.schema = kConfigSchema;
}

}  // namespace tessarin::core
