// Which browser origins may talk to the bridge: the simulator website's three origins, exactly, and local
// development pages on http://localhost or http://127.0.0.1 with an optional port. Pure functions.
#pragma once

#include <array>
#include <string_view>

namespace tessarin::bridge {

// The page's "Pair {site}" text names these too.
inline constexpr std::array<std::string_view, 3> kSiteOrigins = {
    "https://tessarin.app", "https://www.tessarin.app", "https://beta.tessarin.app"};

// True for a site origin (same bytes), or for "http://localhost" / "http://127.0.0.1" followed by nothing
// or by ":" and 1 to 5 digits whose value is 1 to 65535. No case folding, no trailing slash.
[[nodiscard]] bool origin_allowed(std::string_view origin);

}  // namespace tessarin::bridge
