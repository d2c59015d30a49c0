/*
 * Decides whether an origin may reach the bridge: either an exact match in kSiteOrigins, or a
 * local prefix whose remainder port_suffix_ok accepts.
 */
#include "bridge/origin_policy.h"

#include <algorithm>

namespace tessarin::bridge {
namespace {

bool port_suffix_ok(std::string_view rest) {
  if (rest.empty()) return true;
  if (!rest.starts_with(':')) return false;
  rest.remove_prefix(1);
  // Five digits at most keeps `value` small before the range check: ":0" and ":65536" fail,
  // ":8080" passes.
  if (rest.empty() || rest.size() > 5) return false;
  unsigned value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

bool origin_allowed(std::string_view origin) {
  if (std::ranges::find(kSiteOrigins, origin) != kSiteOrigins.end()) return true;
  for (std::string_view prefix : {std::string_view("http://localhost"), std::string_view("http://127.0.0.1")}) {
    if (origin.starts_with(prefix)) return port_suffix_ok(origin.substr(prefix.size()));
  }
  return false;
}

}  // namespace tessarin::bridge
