// The adapter files that the build stages beside the program, which the tests start servers with.
#pragma once

#include <filesystem>

namespace tessarin::testing {

inline const std::filesystem::path kStagedAdapters =
    std::filesystem::path(TESSARIN_BINARY_DIR) / "stage" / "adapters";

}  // namespace tessarin::testing
