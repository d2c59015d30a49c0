// Where the model files live and which one to use. Model files live in two places: the models folder
// (every file of the model list, under its `file` name, beside its ".verified" marker and ".part"
// download) and the adapters folder (the two adapter files shipped with the program; it may be absent).
// Thread-safe: the Core lookups take the manifest lock only to copy the list.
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

namespace tessarin::core {
struct Core;
}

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

// A copy of the first entry of the list in force whose id is `id`, or nothing.
[[nodiscard]] std::optional<FileEntry> find_manifest_entry(const core::Core& core, std::string_view id);

// The file to use for `profile`: a verified update in the models folder (the list entry with the row's
// manifest_id) always wins; otherwise the shipped file in the adapters folder when it is a regular file;
// otherwise nothing (the model is missing).
[[nodiscard]] std::optional<AdapterFile> resolve_adapter_file(const core::Core& core, const AdapterProfile& profile);

// A JSON string holding the text, or null when there is none.
[[nodiscard]] inline nlohmann::json json_text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace tessarin::models
