/*
 * Wraps POSIX open, read, write, fsync and rename into the program's small-file helpers. Each
 * function opens and closes its own descriptor, so nothing is held between calls. overwrite_file
 * and replace_file both write through write_all and differ in what follows: the first closes in
 * place, the second flushes a temporary file and renames it over the target. read_whole_file reads
 * through one 16 KiB stack buffer, and rename_without_replacing uses renameat2 with a fallback
 * check.
 */
#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarin {

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // errno is saved before close, which may overwrite it.
    const int error = errno;
    ::close(fd);
    return std::unexpected(error);
  }
  // A device or a FIFO could feed us without end, or nothing at all.
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  }
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read cut short by a signal is retried; any other error ends the read with its errno.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
    // A zero-byte read means end of file, so an empty file gives an empty string.
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_os(errno);
    }
    // A short write skips past what was written and loops for the rest; an empty `bytes` writes
    // nothing and succeeds.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> overwrite_file(const std::filesystem::path& path, std::string_view bytes, std::filesystem::perms mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail_os(errno);
  auto written = write_all(fd, bytes);
  // A close failure is reported only when the writes succeeded, so the first error is the one
  // returned.
  if (::close(fd) != 0 && written) written = fail_os(errno);
  return written;
}

std::expected<void, ReplaceFailure> replace_file(const std::filesystem::path& path,
                                                 const std::filesystem::path& temporary, std::string_view bytes,
                                                 std::filesystem::perms mode) {
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return std::unexpected(ReplaceFailure{ReplaceStep::kWriteTemporary, Error{os_error_text(errno)}});
  auto written = write_all(fd, bytes);
  // Flushed before the rename, so a crash can never leave an empty or partial file in place.
  if (written && ::fsync(fd) != 0) written = fail_os(errno);
  if (::close(fd) != 0 && written) written = fail_os(errno);
  if (!written) {
    ::unlink(temporary.c_str());
    return std::unexpected(ReplaceFailure{ReplaceStep::kWriteTemporary, std::move(written.error())});
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // The rename's errno is saved before unlink can change it.
    const int rename_error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(ReplaceFailure{ReplaceStep::kRename, Error{os_error_text(rename_error)}});
  }
  return {};
}

std::expected<void, int> rename_without_replacing(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL: the file system does not know RENAME_NOREPLACE.
  if (errno != EINVAL) return std::unexpected(errno);
  struct stat info {};
  // A symlink at `to`, even a dangling one, counts as existing because lstat does not follow it.
  if (::lstat(to.c_str(), &info) == 0) return std::unexpected(EEXIST);
  if (errno != ENOENT) return std::unexpected(errno);
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace tessarin
