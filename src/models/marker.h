// The ".verified" marker beside a model file: the digest, size and last-write time the file had when its
// content was last proven. A marker proves a file only while the file still has that size and time, so
// copying a file over a verified one, or touching it, makes its marker stale without any hashing.
// Pure functions of their arguments and the file system: thread-safe. Two tasks may write the same
// marker at once; each writes it whole in one write, and a reader that sees a half-written marker
// treats it as unreadable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "models/manifest.h"

namespace tessarin::models {

struct Marker {
  std::string sha256;  // 64 lower-case hexadecimal digits
  uint64_t size = 0;
  uint64_t mtime = 0;  // file_mtime_secs() of the file when the marker was written

  friend bool operator==(const Marker&, const Marker&) = default;
};

// `path` with ".verified" appended to its name (not a replaced extension).
[[nodiscard]] std::filesystem::path marker_path(const std::filesystem::path& path);

// Keys in any order, unknown keys skipped; all three required, each once, of the right type.
[[nodiscard]] Result<Marker> parse_marker(std::string_view text);

// The marker's file content: {"sha256":"…","size":N,"mtime":N}, compact, no line break.
[[nodiscard]] std::string write_marker_json(const Marker& marker);

// The marker stored at `path`; nothing when it cannot be read or does not parse.
[[nodiscard]] std::optional<Marker> read_marker(const std::filesystem::path& path);

// Writes write_marker_json(marker) to `path` in one write, creating or replacing the file. Fails with
// the OS error text.
[[nodiscard]] Result<void> write_marker_file(const std::filesystem::path& path, const Marker& marker);

// The file's last-write time in whole seconds since 1970, rounded down; 0 when its metadata cannot be
// read or the time lies before 1970.
[[nodiscard]] uint64_t file_mtime_secs(const std::filesystem::path& path);

// True when `models_dir`/entry.file is proven by its marker: the entry has a sha256 and a size, the
// file has that size, and the marker parses and holds that size, the file's current file_mtime_secs()
// and the entry's digest in lower case. Never hashes; a missing or unreadable file or marker is false.
[[nodiscard]] bool is_verified(const std::filesystem::path& models_dir, const FileEntry& entry);

}  // namespace tessarin::models
