// Comparison of secrets (pairing codes, token digests, run keys) whose time does not depend on where the
// texts first differ. Only the length may leak, and the compared texts have fixed lengths anyway.
#pragma once

#include <string_view>

namespace tessarin {

[[nodiscard]] bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tessarin
