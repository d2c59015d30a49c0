/*
 * Turns the model list's JSON text into a checked Manifest in three passes. read_json refuses
 * repeated keys; read_manifest and read_entry then copy each member into the structs, and any
 * wrong shape anywhere collapses into the one message "manifest is not valid JSON". Only after
 * that are the schema number, each entry's file name and download fields, and the first "base"
 * entry checked, each stage stopping at its first failure. find_entry and quoted_name serve those
 * checks and also the messages built elsewhere.
 */
#include "models/manifest.h"

#include <fmt/format.h>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "base/utf8.h"

namespace tessarin::models {
namespace {

using nlohmann::json;

// Readers for one member of an object. Each gives false when the member makes the whole text invalid;
// every such failure becomes the one message "manifest is not valid JSON".
const json* member(const json& object, std::string_view key) {
  // Callers check is_object first, so the lookup always runs on an object.
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A missing key, null or any non-string value all fail, since the key is required.
bool required_text(const json& object, std::string_view key, std::string& out) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

// Absent keeps the default; null is a wrong type here.
bool optional_text(const json& object, std::string_view key, std::string& out) {
  const json* value = member(object, key);
  if (value == nullptr) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

// Absent and null both leave `out` as it was, which is empty for a fresh FileEntry.
bool nullable_text(const json& object, std::string_view key, std::optional<std::string>& out) {
  const json* value = member(object, key);
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

// Whole numbers only: JSON numbers with a sign, a fraction or an exponent do not parse as unsigned.
bool nullable_whole(const json& object, std::string_view key, std::optional<uint64_t>& out) {
  const json* value = member(object, key);
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_number_unsigned()) return false;
  out = value->get<uint64_t>();
  return true;
}

std::optional<FileEntry> read_entry(const json& value) {
  if (!value.is_object()) return std::nullopt;
  FileEntry entry;
  // The && chain stops at the first bad member, so later members are not read once one fails.
  const bool ok = required_text(value, "id", entry.id) && required_text(value, "name", entry.name) &&
                  required_text(value, "file", entry.file) && nullable_text(value, "url", entry.url) &&
                  nullable_text(value, "sha256", entry.sha256) && nullable_whole(value, "size", entry.size) &&
                  optional_text(value, "license", entry.license) && optional_text(value, "note", entry.note);
  if (!ok) return std::nullopt;
  return entry;
}

std::optional<Manifest> read_manifest(const json& value) {
  if (!value.is_object()) return std::nullopt;
  Manifest manifest;
  const json* schema = member(value, "schema");
  // The bound check comes first so the cast below cannot truncate. For example, 4294967296 fails
  // here as "not valid JSON", while 2 passes and later gives "unsupported manifest schema 2".
  if (schema == nullptr || !schema->is_number_unsigned() ||
      schema->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
    return std::nullopt;
  }
  manifest.schema = static_cast<uint32_t>(schema->get<uint64_t>());
  if (!optional_text(value, "updated", manifest.updated)) return std::nullopt;
  const json* files = member(value, "files");
  if (files == nullptr || !files->is_array()) return std::nullopt;
  // One malformed entry fails the whole list. An empty array passes here but later fails the
  // base-model check.
  for (const json& item : *files) {
    auto entry = read_entry(item);
    if (!entry) return std::nullopt;
    manifest.files.push_back(std::move(*entry));
  }
  return manifest;
}

// Covers C0 controls, DEL and the C1 range, judged on decoded code points rather than on bytes.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Only ASCII letters are lowered, so "model.GGUF" and "model.Gguf" match. The bare name ".gguf"
// passes here and is refused by the leading-dot rule instead.
bool ends_with_gguf(std::string_view name) {
  constexpr std::string_view kSuffix = ".gguf";
  if (name.size() < kSuffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - kSuffix.size());
  for (size_t i = 0; i < kSuffix.size(); ++i) {
    const char c = tail[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kSuffix[i]) return false;
  }
  return true;
}

// The name becomes one file in the models folder, beside its ".part" and ".verified" companions. A
// control character is refused as well: a NUL would end the name early on this platform, so the file
// and both companions would all be the same file.
bool file_name_allowed(std::string_view name) {
  if (name.empty() || name.starts_with('.') || !ends_with_gguf(name)) return false;
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  // The loop has no increment of its own; it relies on decode_utf8 moving i past each decoded
  // sequence.
  for (size_t i = 0; i < name.size();) {
    if (is_control(decode_utf8(name, i))) return false;
  }
  return true;
}

bool is_hex_digest(std::string_view text) {
  // Either letter case is accepted; comparisons elsewhere use the lower-case form.
  return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

Result<void> check_entry(const FileEntry& entry) {
  if (!file_name_allowed(entry.file)) {
    return fail(fmt::format("manifest file name {} is not allowed", quoted_name(entry.file)));
  }
  // An entry without url is not downloadable, so its sha256 and size are not checked at all, even
  // when present.
  if (!entry.url) return {};
  if (!entry.url->starts_with("https://")) return fail(fmt::format("manifest url for {} must be https", entry.id));
  if (!entry.sha256 || !is_hex_digest(*entry.sha256)) {
    return fail(fmt::format("manifest sha256 for {} is missing or malformed", entry.id));
  }
  // A size of 0 counts as missing.
  if (!entry.size || *entry.size == 0) return fail(fmt::format("manifest size for {} is missing", entry.id));
  return {};
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  auto value = read_json(text, DuplicateKeys::kRefuse);
  if (!value) return fail("manifest is not valid JSON");
  auto manifest = read_manifest(*value);
  if (!manifest) return fail("manifest is not valid JSON");
  if (manifest->schema != 1) return fail(fmt::format("unsupported manifest schema {}", manifest->schema));
  // Entries are checked in document order. Within an entry the file name comes before the url, so
  // an entry with both faults reports the name.
  for (const FileEntry& entry : manifest->files) {
    if (auto checked = check_entry(entry); !checked) return std::unexpected(checked.error());
  }
  // Only the first "base" entry counts; a later one with the same id is ignored.
  const FileEntry* base = find_entry(manifest->files, "base");
  if (base == nullptr || !base->url || !base->sha256 || !base->size) {
    return fail("manifest has no downloadable base model");
  }
  return std::move(*manifest);
}

const FileEntry* find_entry(const std::vector<FileEntry>& files, std::string_view id) {
  for (const FileEntry& entry : files) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (size_t i = 0; i < name.size();) {
    const char32_t c = decode_utf8(name, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      // This case sits before default because is_control(0) is also true; it gives NUL the short
      // form \0.
      case 0: out += "\\0"; break;
      default:
        if (is_control(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else {
          append_utf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace tessarin::models
