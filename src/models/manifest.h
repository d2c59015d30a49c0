// The model list: the files the program knows (the base model and the two adapters), where each one can
// be downloaded from and how it is checked. parse_manifest() reads and checks a list's JSON text; the
// Core keeps the list in force behind its manifest lock (manifest_loader.h installs it).
// Plain values and pure functions: thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tessarin::models {

// One file of the list. An entry without `url` is not downloadable ("not released").
struct FileEntry {
  std::string id;    // "base", "adapter-1.1", "adapter" for the files the program manages
  std::string name;  // display name
  std::string file;  // file name inside the models folder; parse_manifest() allows no folders in it
  std::optional<std::string> url;     // https only
  std::optional<std::string> sha256;  // 64 hexadecimal digits, either case; compare its lower-case form
  std::optional<uint64_t> size;       // exact size in bytes
  std::string license;
  std::string note;

  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct Manifest {
  uint32_t schema = 1;
  std::string updated;            // date text, kept but not checked
  std::vector<FileEntry> files;   // document order: the first "base" entry is the base model

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The list embedded in the program, as JSON text. parse_manifest() always accepts it.
[[nodiscard]] std::string_view builtin_manifest();

// Reads `text` as a list and checks it. Failures, the first one found:
//   "manifest is not valid JSON" (also a byte-order mark, a repeated key, a missing required key, a
//     value of the wrong type, or anything but white space after the value);
//   "unsupported manifest schema N";
//   "manifest file name \"…\" is not allowed" (empty, a folder separator or ':', a leading '.', a
//     control character, or not ending in .gguf in any letter case);
//   for entries with a url: "manifest url for ID must be https", "manifest sha256 for ID is missing or
//     malformed", "manifest size for ID is missing";
//   "manifest has no downloadable base model" (the first "base" entry lacks url, sha256 or size).
[[nodiscard]] Result<Manifest> parse_manifest(std::string_view text);

// The first entry whose id equals `id` byte for byte, or nullptr. The pointer lives as long as `files`.
[[nodiscard]] const FileEntry* find_entry(const std::vector<FileEntry>& files, std::string_view id);

// A complete copy, for an entry that must outlive the manifest lock.
[[nodiscard]] inline FileEntry clone_file_entry(const FileEntry& entry) { return entry; }

// `name` as a quoted literal for messages: in double quotes, with '"' and '\' escaped and control
// characters written as \t, \n, \r, \0 or \u{hex}.
[[nodiscard]] std::string quoted_name(std::string_view name);

}  // namespace tessarin::models
