/*
 * Picks the file an adapter profile uses: a verified download in the models folder first, then the
 * shipped copy in the adapters folder, else nothing. It also names each source for display.
 */
#include "models/model_files.h"

#include "models/marker.h"

namespace tessarin::models {

std::string_view adapter_source_name(AdapterSource source) {
  return source == AdapterSource::kDownloaded ? "downloaded" : "built-in";
}

std::optional<AdapterFile> resolve_adapter_file(const Manifest& manifest, const ModelFolders& folders,
                                                const AdapterProfile& profile) {
  const FileEntry* entry = find_entry(manifest.files, profile.manifest_id);
  if (entry != nullptr && is_verified(folders.models_dir, *entry)) {
    return AdapterFile{folders.models_dir / entry->file, AdapterSource::kDownloaded};
  }
  // An empty adapters folder means nothing was shipped; without this check the path would be the
  // bare file name, resolved against the working folder.
  if (folders.adapters_dir.empty()) return std::nullopt;
  std::filesystem::path shipped = folders.adapters_dir / profile.file;
  std::error_code error;
  if (!std::filesystem::is_regular_file(shipped, error)) return std::nullopt;
  return AdapterFile{std::move(shipped), AdapterSource::kBuiltIn};
}

}  // namespace tessarin::models
