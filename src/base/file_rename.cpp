/*
 * Tries an atomic no-replace rename first, and falls back to a check followed by a plain rename
 * only when the file system rejects the flag.
 */
#include "base/file_rename.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace tessarin {

std::expected<void, int> rename_without_replacing(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL: the file system does not know RENAME_NOREPLACE.
  if (errno != EINVAL) return std::unexpected(errno);
  struct stat info {};
  // lstat rather than stat, so a symlink at `to`, even a dangling one, counts as taken; only
  // ENOENT lets the rename go ahead.
  if (::lstat(to.c_str(), &info) == 0) return std::unexpected(EEXIST);
  if (errno != ENOENT) return std::unexpected(errno);
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace tessarin
