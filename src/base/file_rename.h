// Moving a file to a new name without losing what is already there.
#pragma once

#include <expected>
#include <filesystem>

namespace tessarin {

// Renames `from` to `to` (a file, a folder or anything else) unless `to` exists: then nothing changes
// and the error is EEXIST. Any other failure gives the OS error number. On a file system that cannot
// refuse atomically, `to` is checked first, so a name taken in between may still be replaced.
[[nodiscard]] std::expected<void, int> rename_without_replacing(const std::filesystem::path& from,
                                                               const std::filesystem::path& to);

}  // namespace tessarin
