// Refusal texts that more than one handler of the bridge sends, byte for byte.
#pragma once

#include <string_view>

namespace tessarin::bridge {

// 503 to a plan request while a benchmark runs (with or without a model named).
inline constexpr std::string_view kBenchRunning =
    "the Tessarin app is running a benchmark; try again when it finishes";

}  // namespace tessarin::bridge
