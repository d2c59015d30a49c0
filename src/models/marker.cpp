/*
 * Reads, writes and judges the small JSON marker kept beside a model file. write_marker_file
 * stores the digest, size and whole-second write time. is_verified later compares these with the
 * file's current size and file_mtime_secs and with the entry's digest.
 */
#include "models/marker.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/files.h"
#include "base/json_reader.h"

namespace tessarin::models {
namespace {

using nlohmann::json;

}  // namespace

std::filesystem::path marker_path(const std::filesystem::path& path) {
  std::filesystem::path out = path;
  out += ".verified";
  return out;
}

Result<Marker> parse_marker(std::string_view text) {
  auto value = read_json(text, DuplicateKeys::kRefuse);
  // A JSON syntax error or a repeated key keeps read_json's message, prefixed with the "marker"
  // context.
  if (!value) return std::unexpected(value.error().with_context("marker"));
  if (!value->is_object()) return fail("marker: expected an object");
  const auto sha256 = value->find("sha256");
  const auto size = value->find("size");
  const auto mtime = value->find("mtime");
  if (sha256 == value->end() || !sha256->is_string()) return fail("marker: sha256 must be a string");
  if (size == value->end() || !size->is_number_unsigned()) return fail("marker: size must be a whole number");
  if (mtime == value->end() || !mtime->is_number_unsigned()) return fail("marker: mtime must be a whole number");
  return Marker{sha256->get<std::string>(), size->get<uint64_t>(), mtime->get<uint64_t>()};
}

std::string write_marker_json(const Marker& marker) {
  // ordered_json keeps insertion order, giving sha256, size, mtime; plain json would sort the
  // keys.
  nlohmann::ordered_json out;
  out["sha256"] = marker.sha256;
  out["size"] = marker.size;
  out["mtime"] = marker.mtime;
  // The arguments mean compact output, no ASCII escaping, and invalid UTF-8 replaced with U+FFFD
  // instead of throwing.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<void> write_marker_file(const std::filesystem::path& path, const Marker& marker) {
  namespace fs = std::filesystem;
  return overwrite_file(path, write_marker_json(marker),
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

uint64_t file_mtime_secs(const std::filesystem::path& path) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(path, error);
  if (error) return 0;
  // to_sys moves the time onto the system clock, and floor rounds down, so 1.9 s after 1970 gives
  // 1.
  const auto since_1970 = std::chrono::floor<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  return since_1970.count() < 0 ? 0 : static_cast<uint64_t>(since_1970.count());
}

std::optional<Marker> read_marker(const std::filesystem::path& path) {
  const auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  auto marker = parse_marker(*text);
  if (!marker) return std::nullopt;
  return std::move(*marker);
}

bool is_verified(const std::filesystem::path& models_dir, const FileEntry& entry) {
  if (!entry.sha256 || !entry.size) return false;
  const std::filesystem::path file = models_dir / entry.file;
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(file, error);
  // The cheap size check comes first, so a wrong size never opens the marker.
  if (error || size != *entry.size) return false;
  const auto marker = read_marker(marker_path(file));
  if (!marker) return false;
  // The marker holds a lower-case digest, so an upper-case manifest digest still matches.
  return marker->size == *entry.size && marker->mtime == file_mtime_secs(file) &&
         marker->sha256 == ascii_lower(*entry.sha256);
}

}  // namespace tessarin::models
