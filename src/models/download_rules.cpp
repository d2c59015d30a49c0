/*
 * Helpers for one download, each a plain function of its arguments, with only the free-space query
 * reading the file system.
 */
#include "models/download_rules.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace tessarin::models {

std::filesystem::path part_path(const std::filesystem::path& final_path) {
  std::filesystem::path out = final_path;
  // += appends to the name itself, so "m/model.bin" becomes "m/model.bin.part".
  out += ".part";
  return out;
}

std::optional<uint64_t> content_range_start(std::string_view header) {
  constexpr std::string_view kUnit = "bytes ";
  if (!header.starts_with(kUnit)) return std::nullopt;
  std::string_view digits = header.substr(kUnit.size());
  // Keeps the text before the first "-": "bytes 1000-1999/2000" leaves "1000", and with no "-" the
  // whole rest is kept.
  digits = digits.substr(0, digits.find('-'));
  // std::from_chars takes no leading "+", so it is dropped here; a lone "+" then fails as empty.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t start = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), start);
  // Trailing text such as "1000 " or a value beyond 2^64-1 gives nothing rather than a partial
  // number.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return start;
}

std::string printable_header_text(const std::string* value) {
  if (value == nullptr) return {};
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    // One such byte discards the whole value instead of being stripped.
    if (byte != '\t' && (byte < 32 || byte > 126)) return {};
  }
  return *value;
}

Error not_released_error(const FileEntry& entry) { return Error{entry.name + " is not released yet"}; }
Error missing_sha256_error(const FileEntry& entry) { return Error{"no sha256 for " + entry.name}; }
Error missing_size_error(const FileEntry& entry) { return Error{"no size for " + entry.name}; }

std::string free_space_message(std::string_view name, uint64_t needed, uint64_t free) {
  return fmt::format("Not enough free disk space: {} needs {:.1f} GB more, {:.1f} GB free.", name,
                     static_cast<double>(needed) / 1e9, static_cast<double>(free) / 1e9);
}

uint64_t transfer_rate(uint64_t bytes, std::chrono::nanoseconds elapsed) {
  // The 1 ms floor avoids dividing by zero: 1,000 bytes at 0 ns give 1,000,000 B/s, and 5,000,000
  // bytes over 2 s give 2,500,000.
  const double seconds = std::max(std::chrono::duration<double>(elapsed).count(), 0.001);
  const double rate = static_cast<double>(bytes) / seconds;
  if (std::isnan(rate) || rate <= 0) return 0;
  // 2^64 itself is the first double that does not fit.
  if (rate >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(rate);
}

std::optional<uint64_t> volume_free_bytes(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(folder, error);
  // space() sets all-ones when it fails, so that value is treated as unknown too.
  if (error || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
  return static_cast<uint64_t>(space.available);
}

}  // namespace tessarin::models
