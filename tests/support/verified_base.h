// Gives a test Core a base model that counts as downloaded and verified: the list's "base" entry names
// base.gguf with the digest and size of `content`, and the file lies in the models folder with a current
// marker.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/hash.h"
#include "core/core.h"
#include "core/model_list.h"
#include "models/manifest_loader.h"
#include "models/marker.h"
#include "support/temp_dir.h"

namespace tessarin::testing {

inline std::filesystem::path offer_verified_base(core::Core& core, std::string_view content = "base model") {
  models::Manifest manifest = core::manifest_snapshot(core);
  for (auto& entry : manifest.files) {
    if (entry.id != "base") continue;
    entry.file = "base.gguf";
    entry.sha256 = sha256_hex(content);
    entry.size = content.size();
  }
  core::install_manifest(core, {manifest, std::nullopt});
  const auto base = core.paths.models_dir / "base.gguf";
  write_file(base, content);
  const models::Marker marker{sha256_hex(content), content.size(), models::file_mtime_secs(base)};
  write_file(models::marker_path(base), models::write_marker_json(marker));
  return base;
}

}  // namespace tessarin::testing
