#include "models/part_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tessarin::models {

Result<PartFile> PartFile::open(const std::filesystem::path& path, Mode mode) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::kAppend ? O_APPEND : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return fail_os(errno);
  return PartFile(fd);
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
