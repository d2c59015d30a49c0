// Where the model files live and which one to use. Model files live in two places: the models folder
// (every file of the model list, under its `file` name, beside its ".verified" marker and ".part"
// download) and the adapters folder (the two adapter files shipped with the program; it may be absent).
// Plain values and file checks: thread-safe. The Core's lookups are in core/model_list.h.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/hash.h"
#include "models/adapters.h"
#include "models/manifest.h"

namespace tessarin::models {

enum class AdapterSource { kDownloaded, kBuiltIn };

// "downloaded" or "built-in".
[[nodiscard]] std::string_view adapter_source_name(AdapterSource source);

// A resolved adapter file.
struct AdapterFile {
  std::filesystem::path path;
  AdapterSource source = AdapterSource::kBuiltIn;

  friend bool operator==(const AdapterFile&, const AdapterFile&) = default;
};

// The two places model files live.
struct ModelFolders {
  std::filesystem::path models_dir;
  std::filesystem::path adapters_dir;  // empty: no shipped adapters
};

// The file to use for `profile`: a verified update in the models folder (the entry of `manifest` with the
// row's manifest_id) always wins; otherwise the shipped file in the adapters folder when it is a regular
// file; otherwise nothing (the model is missing).
[[nodiscard]] std::optional<AdapterFile> resolve_adapter_file(const Manifest& manifest, const ModelFolders& folders,
                                                              const AdapterProfile& profile);

// A JSON string holding the text, or null when there is none.
[[nodiscard]] inline nlohmann::json json_text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace tessarin::models
