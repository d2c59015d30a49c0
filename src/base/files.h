// The program's file layer: reading a small file whole, writing bytes to a descriptor, replacing a file
// atomically, and moving a file to a free name. Settings, the autostart entry and the other small files
// of the program go through here; model files are streamed (models/part_file.h). Thread-safe: no state.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tessarin {

// The file's bytes, or the OS error number when it cannot be opened or read, so that a caller can tell
// a missing file (ENOENT) from one it could not use. Only a regular file is read, without waiting: a
// folder in its place gives EISDIR, a FIFO, a socket or a device EINVAL.
[[nodiscard]] std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

// Writes all of `bytes` to the open descriptor `fd`, retrying after interruptions. Fails with the OS text.
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes);

// Creates `path` (with `mode`) or truncates it, and writes `bytes` to it, in place: a reader may find it
// empty or in part while the call runs. For small files whose presence or content is checked, not kept:
// calls at once for the same path all succeed, since none of them renames anything. Fails with the OS
// text; the parent folder must exist.
[[nodiscard]] Result<void> overwrite_file(const std::filesystem::path& path, std::string_view bytes,
                                          std::filesystem::perms mode);

// The step of replace_file that failed, so that each caller words its own error text.
enum class ReplaceStep {
  kWriteTemporary,  // creating, writing, flushing or closing the temporary file
  kRename,          // renaming the temporary file over the target
};

struct ReplaceFailure {
  ReplaceStep step = ReplaceStep::kWriteTemporary;
  Error error;  // the OS text: "<strerror> (os error N)"
};

// Writes `bytes` to `temporary` (created with `mode`, or truncated), flushes it to disk and renames it
// over `path`: after a crash the disk holds the old file or the new one, never a mix. On failure `path`
// is as it was, and a temporary file this call created is removed; one it could not open (a folder in
// its place, say) is left alone. The parent folder must exist.
[[nodiscard]] std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& path,
                                                               const std::filesystem::path& temporary,
                                                               std::string_view bytes,
                                                               std::filesystem::perms mode);

// Renames `from` to `to` (a file, a folder or anything else) unless `to` exists: then nothing changes
// and the error is EEXIST. Any other failure gives the OS error number. On a file system that cannot
// refuse atomically, `to` is checked first, so a name taken in between may still be replaced.
[[nodiscard]] std::expected<void, int> rename_without_replacing(const std::filesystem::path& from,
                                                               const std::filesystem::path& to);

}  // namespace tessarin
