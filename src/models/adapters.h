// The built-in table of the two assistant adapters and its lookups. The table is constant; the expected
// digest and size of each row come from the adapter files the program was built with (the build writes
// them into a generated header, so the table always matches what is shipped in adapters/).
// Thread-safe: constant data and pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "models/manifest.h"

namespace tessarin::models {

struct AdapterProfile {
  std::string_view id;           // model id in the settings, the page and plan requests
  std::string_view version;
  std::string_view name;
  std::string_view formal;
  std::string_view file;         // file name in the adapters folder
  std::string_view sha256;       // 64 lower-case hexadecimal digits of the shipped file
  std::string_view manifest_id;  // id of the model-list entry that can deliver an update
  uint64_t size;                 // of the shipped file; informational, nothing compares against it
  bool strict_schema;            // true: the strict plan schema; false: the short one
};

// Both rows, newest first. The first row is the model used when the settings name no known model.
[[nodiscard]] std::span<const AdapterProfile> adapter_profiles();

// Each lookup scans the rows in order and gives the row or nullptr.
// The row whose id equals `id` byte for byte.
[[nodiscard]] const AdapterProfile* adapter_by_id(std::string_view id);
// The row whose digest has the length of `digest` and equals it, ignoring ASCII letter case.
[[nodiscard]] const AdapterProfile* adapter_by_sha256(std::string_view digest);
// The row whose manifest_id equals `manifest_id` byte for byte.
[[nodiscard]] const AdapterProfile* adapter_by_manifest_id(std::string_view manifest_id);

// Steps over `manifest.files` from `cursor` and gives a copy of the id of the next entry the program
// manages itself ("base" or the manifest_id of a table row), skipping every other entry; nothing when
// the entries are exhausted. Start with cursor 0:
//   for (size_t cursor = 0; auto id = next_known_file_id(manifest, cursor);) { ... }
[[nodiscard]] std::optional<std::string> next_known_file_id(const Manifest& manifest, size_t& cursor);

// The SHA-256 of a user's adapter file (sha256_file without the reason): nothing when the file cannot be
// opened or read. Blocking: hash on the blocking pool.
[[nodiscard]] std::optional<std::string> adapter_file_sha256(const std::filesystem::path& path);

}  // namespace tessarin::models
