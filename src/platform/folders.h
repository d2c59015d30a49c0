// The program's two folders on this system. Thread-safe: reads the environment and /proc only.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tessarin::platform {

// $XDG_DATA_HOME (when set to an absolute path) or $HOME/.local/share, joined with `identifier`. The
// folder is not created here. Fails when neither variable gives an absolute path.
[[nodiscard]] Result<std::filesystem::path> user_data_dir(std::string_view identifier);

// The folder that holds the running program file (resolved through /proc/self/exe).
[[nodiscard]] Result<std::filesystem::path> program_dir();

// The running program file itself.
[[nodiscard]] Result<std::filesystem::path> program_file();

}  // namespace tessarin::platform
