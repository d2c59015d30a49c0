/*
 * Extracts a bearer token and finds the paired site that owns it. It updates that site's last-use
 * time in memory and uses the shared save table to decide whether config.json must be written.
 */
#include "bridge/bearer.h"

#include "base/constant_time.h"
#include "base/utf8.h"
#include "bridge/http_types.h"

namespace tessarin::bridge {

std::string bearer_token(const std::optional<std::string>& authorization) {
  static constexpr std::string_view kScheme = "Bearer ";
  const std::optional<std::string> text = readable_header(authorization);
  // The size check rejects a bare "Bearer"; "Bearer " followed by only spaces passes and gives an
  // empty token after trimming.
  if (!text || text->size() <= 6 || !text->starts_with(kScheme)) return {};
  return std::string(trim_white_space(std::string_view(*text).substr(kScheme.size())));
}

SiteUse match_site_use(core::Config& config, LastUseSaves& saves, std::string_view digest, std::string_view origin,
                       uint64_t now) {
  core::PairedSite* match = nullptr;
  for (core::PairedSite& site : config.paired) {
    const bool same_token = constant_time_equal(site.token_sha256, digest);
    if (same_token && site.origin == origin) match = &site;
  }
  if (match == nullptr) return SiteUse::kNoMatch;

  const auto entry = saves.written.try_emplace(match->id, match->last_used).first;
  match->last_used = now;
  const std::optional<uint64_t> written = entry->second;
  // With 1000 written and now 1030, the age is 30 and the result is only a match; at now 1061 the
  // age is 61, a save is asked for and 1061 becomes the written value.
  const uint64_t age = written && now > *written ? now - *written : 0;
  if (written && age < kLastUseSaveSecs) return SiteUse::kMatched;
  entry->second = now;
  return SiteUse::kSave;
}

}  // namespace tessarin::bridge
