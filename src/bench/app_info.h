// BenchAppInfo: what the runner is told about the app it measures (the model, its files, the settings,
// the decoding and the model server's build), taken from one state snapshot made as the run starts.
// Thread-safety: no state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tessarin::bench {

// The object, keys in ascending byte order, from `snapshot` (the object get_state answers) and the
// model server build's tag. A value missing from the snapshot, or whose parent is not an object, is null.
[[nodiscard]] nlohmann::json bench_app_info(const nlohmann::json& snapshot, const std::optional<std::string>& llama_tag);

// One entry of the snapshot's "files" list as {file, id, size}; nothing unless the entry is an object
// whose "verified" is exactly true.
[[nodiscard]] std::optional<nlohmann::json> verified_model_entry(const nlohmann::json& entry);

// The string "tag" of runtime.json in the llama folder; nothing when the file cannot be read, is not
// JSON, not an object, or has no string tag.
[[nodiscard]] std::optional<std::string> read_llama_tag(const std::filesystem::path& llama_dir);

}  // namespace tessarin::bench
