#include "core/migration.h"

#include <filesystem>

#include "base/hash.h"
#include "base/utf8.h"
#include "models/adapters.h"

namespace tessarin::core {
namespace {

// True when `adapter_path` names a copy of a built-in adapter. Only a regular file is hashed: start-up
// waits for this, and reading a FIFO or a device named by an old setting could block it forever.
bool names_builtin_adapter_copy(const std::string& adapter_path) {
  const std::string_view trimmed = trim_white_space(adapter_path);
  if (trimmed.empty()) return false;
  const std::filesystem::path path(trimmed);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  const auto digest = models::adapter_file_sha256(path);
  return digest && models::adapter_by_sha256(*digest) != nullptr;
}

}  // namespace

void migrate_config(Config& config) {
  // Older programs may have saved a model id this one no longer offers.
  config.settings.model = Settings{}.model;
  // The built-in adapters are found by the program itself; an unrelated file stays exactly as typed.
  if (names_builtin_adapter_copy(config.settings.adapter_path)) config.settings.adapter_path.clear();
  config.schema = kConfigSchema;
}

}  // namespace tessarin::core
