// The model in use as a plain value: which assistant model is meant, which adapter file the model
// server loads for it, where that file came from and which plan schema the model is sent. Also the
// memo record of the last user adapter file that was hashed. Plain values and pure functions:
// thread-safe; a descriptor owns its texts and path and refers to nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "models/adapters.h"

namespace tessarin::core {

// Where the adapter file comes from.
enum class ModelSource {
  kBuiltIn,     // the program's adapters folder
  kDownloaded,  // a verified model-list download in the models folder
  kSettings,    // the file named by the adapter_path setting
  kNone,        // no adapter: the base model runs alone
};

// "built-in", "downloaded", "settings" or "none".
[[nodiscard]] std::string_view model_source_name(ModelSource source);

// Invariants: source is kNone exactly when adapter_path is absent, and then adapter_file and
// adapter_sha256 are absent too; id "custom" comes only with kSettings.
struct ModelDescriptor {
  std::string id;                      // "vexil-1.1", "vexil-1.0" or "custom"
  std::string name;                    // "Vexil 1.1", or "Vexil (your adapter file)"
  std::string formal;                  // "Llama-Vexil 1.1", or "Llama-Vexil (custom adapter)"
  std::optional<std::string> version;  // absent for "custom"
  ModelSource source = ModelSource::kNone;
  std::optional<std::string> adapter_file;            // the adapter path's last component, as valid UTF-8
  std::optional<std::string> adapter_sha256;          // computed for a user file, else the expected one
  std::optional<std::filesystem::path> adapter_path;  // what the model server loads; never shown
  bool strict_schema = false;                         // true: the strict plan schema

  // Exact equality, paths byte for byte; descriptors_differ is the comparison that decides restarts.
  friend bool operator==(const ModelDescriptor&, const ModelDescriptor&) = default;
};

// The memo of the last user adapter file that was hashed: a hit needs the same path, size and
// modification time.
struct AdapterDigest {
  std::filesystem::path path;  // as it was given
  uint64_t size = 0;
  uint64_t mtime_ns = 0;  // nanoseconds since 1970
  std::string sha256;     // 64 lower-case hexadecimal characters
};

// A descriptor for `profile`: its id, names, version and strict flag; adapter_file is the last
// component of `adapter_path`; source, path and digest as given.
[[nodiscard]] ModelDescriptor build_descriptor(const models::AdapterProfile& profile, ModelSource source,
                                               std::optional<std::filesystem::path> adapter_path,
                                               std::optional<std::string> adapter_sha256);

// A user adapter file that is not a built-in adapter: id "custom", no version, source "settings", the
// strict flag of the model the settings select.
[[nodiscard]] ModelDescriptor custom_descriptor(const std::filesystem::path& adapter_path,
                                                std::optional<std::string> adapter_sha256,
                                                bool strict_schema);

// The last component of `path` as valid UTF-8 (bytes that are not become U+FFFD); absent when the path
// has none (empty, or ending in a separator).
[[nodiscard]] std::optional<std::string> last_component_text(const std::filesystem::path& path);

// Paths compared component by component, ignoring empty and "." components: "a/b/", "a/./b", "a//b"
// and "a/b" are the same path. Nothing is resolved on disk.
[[nodiscard]] bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// True when any field differs; versions both absent are equal, adapter paths compare with same_path.
[[nodiscard]] bool descriptors_differ(const ModelDescriptor& a, const ModelDescriptor& b);

// {"adapter_file", "adapter_sha256", "formal", "grammar", "id", "name", "source", "version"} as a value
// tree (keys in ascending byte order); absent values are null; "grammar" is "strict plan schema" or
// "plan schema {message, actions}". The adapter path is never written out.
[[nodiscard]] nlohmann::json model_descriptor_json(const ModelDescriptor& descriptor);

}  // namespace tessarin::core
