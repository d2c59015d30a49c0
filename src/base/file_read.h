// Reading a small file whole (settings, markers). Not for model files: those are streamed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tessarin {

// The file's bytes, or the OS error number when it cannot be opened or read, so that a caller can tell
// a missing file (ENOENT) from one it could not use. Only a regular file is read, without waiting: a
// folder in its place gives EISDIR, a FIFO, a socket or a device EINVAL.
[[nodiscard]] std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

}  // namespace tessarin
