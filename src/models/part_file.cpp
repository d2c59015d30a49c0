#include "models/part_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarin::models {
namespace {
constexpr uint64_t kWriteBackBytes = 16 << 20;
}  // namespace

Result<PartFile> PartFile::open(const std::filesystem::path& path, Mode mode) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::kAppend ? O_APPEND : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return fail_os(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return fail_os(error);
  }
  return PartFile(fd, static_cast<uint64_t>(info.st_size));
}

PartFile::~PartFile() { close(); }

Result<void> PartFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_os(errno);
    }
    if (n == 0) return fail("the part file took no bytes");
    bytes.remove_prefix(static_cast<size_t>(n));
    size_ += static_cast<uint64_t>(n);
  }
  if (size_ - flushed_to_ >= kWriteBackBytes) {
    // Only starts the write-back; a failure here shows, if at all, at the flush.
    ::sync_file_range(fd_, static_cast<off_t>(flushed_to_), static_cast<off_t>(size_ - flushed_to_),
                      SYNC_FILE_RANGE_WRITE);
    flushed_to_ = size_;
  }
  return {};
}

void PartFile::sync_and_close() {
  if (fd_ >= 0) ::fsync(fd_);
  close();
}

void PartFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace tessarin::models
