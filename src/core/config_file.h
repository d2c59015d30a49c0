// Reading and writing config.json.
//
// The reader is strict: a record may be an object of named members or an array of its values in field
// order; unknown members are skipped; a repeated member name, a wrong type or trailing content makes the
// whole document unusable. The writer gives two-space indented JSON in field order, without a final line
// break. save_config() writes "config.json.tmp", flushes it to disk and renames it over the old file:
// after a crash the disk holds the old settings or the new ones, never a mix.
// Thread-safe: no shared state; the Core serialises saves under its config lock.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/config.h"

namespace tessarin::core {

[[nodiscard]] Result<Config> read_config(std::string_view bytes);

// The same Settings rules for settings that arrive as a JSON value (the page's save_settings).
[[nodiscard]] Result<Settings> settings_from_json(const nlohmann::json& value);

// The file's text for `config`.
[[nodiscard]] std::string config_text(const Config& config);

// The Settings as a JSON object: in field order as an ordered_json, in byte order as a json. Defined
// for those two.
template <class Json>
[[nodiscard]] Json settings_to_json(const Settings& settings);

// Writes `config` to `path` through "<stem>.json.tmp", creating the parent folder first. Fails with the
// OS error text; a failure before the rename leaves the old file untouched.
[[nodiscard]] Result<void> save_config(const std::filesystem::path& path, const Config& config);

// save_config() of a text that config_text() made.
[[nodiscard]] Result<void> save_config_text(const std::filesystem::path& path, std::string_view text);

}  // namespace tessarin::core
