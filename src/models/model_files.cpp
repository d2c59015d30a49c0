#include "models/model_files.h"

#include "core/core.h"
#include "models/manifest_loader.h"
#include "models/marker.h"

namespace tessarin::models {

std::string_view adapter_source_name(AdapterSource source) {
  return source == AdapterSource::kDownloaded ? "downloaded" : "built-in";
}

std::optional<FileEntry> find_manifest_entry(const core::Core& core, std::string_view id) {
  const Manifest manifest = manifest_snapshot(core);
  const FileEntry* entry = find_entry(manifest.files, id);
  if (entry == nullptr) return std::nullopt;
  return clone_file_entry(*entry);
}

std::optional<AdapterFile> resolve_adapter_file(const core::Core& core, const AdapterProfile& profile) {
  const auto entry = find_manifest_entry(core, profile.manifest_id);
  if (entry && is_verified(core.paths.models_dir, *entry)) {
    return AdapterFile{core.paths.models_dir / entry->file, AdapterSource::kDownloaded};
  }
  if (core.paths.adapters_dir.empty()) return std::nullopt;
  std::filesystem::path shipped = core.paths.adapters_dir / profile.file;
  std::error_code error;
  if (!std::filesystem::is_regular_file(shipped, error)) return std::nullopt;
  return AdapterFile{std::move(shipped), AdapterSource::kBuiltIn};
}

}  // namespace tessarin::models
