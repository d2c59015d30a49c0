#include "models/part_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tessarin::models {
namespace {
constexpr uint64_t kWriteBackBytes = 16 << 20;
// The file system's block: a write that ends inside a new one makes it zero the rest of that block first.
constexpr uint64_t kBlockBytes = 4096;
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

// Writes `first` then `second` whole, in as few calls as the OS allows.
Result<void> PartFile::write_out(std::string_view first, std::string_view second) {
  while (!first.empty() || !second.empty()) {
    iovec parts[2] = {{const_cast<char*>(first.data()), first.size()}, {const_cast<char*>(second.data()), second.size()}};
    const ssize_t n = ::writev(fd_, parts, 2);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_os(errno);
    }
    if (n == 0) return fail("the part file took no bytes");
    size_t done = static_cast<size_t>(n);
    const size_t from_first = std::min(done, first.size());
    first.remove_prefix(from_first);
    second.remove_prefix(done - from_first);
    size_ += done;
  }
  if (size_ - flushed_to_ >= kWriteBackBytes) {
    // Only starts the write-back; a failure here shows, if at all, at the flush.
    ::sync_file_range(fd_, static_cast<off_t>(flushed_to_), static_cast<off_t>(size_ - flushed_to_),
                      SYNC_FILE_RANGE_WRITE);
    flushed_to_ = size_;
  }
  return {};
}

Result<void> PartFile::write(std::string_view bytes) {
  // Up to the last block boundary that the taken bytes reach; the rest waits for the next piece.
  const uint64_t end = size_ + tail_.size() + bytes.size();
  const uint64_t whole = end / kBlockBytes * kBlockBytes;
  if (whole <= size_ + tail_.size()) {  // after a failed write the tail may reach past a boundary
    tail_.append(bytes);
    return {};
  }
  const size_t from_bytes = static_cast<size_t>(whole - size_ - tail_.size());
  const uint64_t before = size_;
  auto wrote = write_out(tail_, bytes.substr(0, from_bytes));
  keep_unwritten(bytes, size_ - before);
  return wrote;
}

Result<void> PartFile::write_pending() {
  if (tail_.empty()) return {};
  const uint64_t before = size_;
  auto wrote = write_out(tail_, {});
  keep_unwritten({}, size_ - before);
  return wrote;
}

// Also after a failed write, part of which may have reached the file: memory then keeps exactly the taken
// bytes after the file's end, so that a later write or close() never writes a byte twice.
void PartFile::keep_unwritten(std::string_view bytes, uint64_t written) {
  if (written >= tail_.size()) {
    tail_.assign(bytes.substr(static_cast<size_t>(written - tail_.size())));
  } else {
    tail_.erase(0, static_cast<size_t>(written));
    tail_.append(bytes);
  }
}

Result<void> PartFile::sync_and_close() {
  auto written = write_pending();
  if (written && fd_ >= 0) ::fsync(fd_);
  close();
  return written;
}

void PartFile::close() {
  if (fd_ >= 0) {
    static_cast<void>(write_pending());
    ::close(fd_);
  }
  fd_ = -1;
}

}  // namespace tessarin::models
