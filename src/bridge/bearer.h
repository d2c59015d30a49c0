// Who is asking for a plan: the bearer token of an Authorization header, and the paired site whose
// token digest and origin match it, with the site's `last_used` kept up to date.
// Pure functions over values; the caller holds the Core's config lock around match_site_use.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"

namespace tessarin::bridge {

// A genuine token or run key: 64 lower-case hexadecimal characters. Anything of another length matches
// nothing and is not even hashed.
inline constexpr size_t kTokenLength = 64;

// The token of an Authorization value: empty unless the value is readable (visible ASCII or tab), longer
// than 6 bytes and starts with exactly "Bearer "; else the rest, white space trimmed from both ends.
[[nodiscard]] std::string bearer_token(const std::optional<std::string>& authorization);

// The `last_used` value last written to config.json for each site id by a plan request. Saves are
// throttled against this rather than against the value in memory, which every request overwrites: a
// site calling every 30 seconds would otherwise never reach the 61 seconds and its time would never be
// saved. A site not in the table yet counts as saved with the value it had when first seen.
// Touched only while the Core's config lock is held, so it needs no lock of its own.
struct LastUseSaves {
  std::map<std::string, std::optional<uint64_t>> written;
};

inline constexpr uint64_t kLastUseSaveSecs = 61;

enum class SiteUse {
  kNoMatch,  // no site has this digest and this origin
  kMatched,  // the last matching site's last_used is now `now`, in memory only
  kSave,     // the same, and config.json should be saved now (the table already counts it as written)
};

// Looks at every paired site (the scan never stops early, so its time does not tell which matched) for
// one whose token_sha256 equals `digest` (constant time) and whose origin equals `origin`; the last
// match wins. Sets its last_used to `now`; asks for a save when no value was written yet, or the written
// one is at least 61 seconds older than `now` (a clock that went backwards counts as 0 seconds).
[[nodiscard]] SiteUse match_site_use(core::Config& config, LastUseSaves& saves, std::string_view digest,
                                     std::string_view origin, uint64_t now);

}  // namespace tessarin::bridge
