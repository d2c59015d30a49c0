// The open ".part" file of a running download: appended to after a resumed answer, or started over.
// Every write goes straight to the file, so memory stays bounded by one received piece.
// Owned by one transfer and used from one thread at a time (the blocking pool's).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tessarin::models {

class PartFile {
 public:
  enum class Mode { kAppend, kTruncate };

  // Creates the file when absent. Fails with the OS error text.
  [[nodiscard]] static Result<PartFile> open(const std::filesystem::path& path, Mode mode);

  PartFile(PartFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile();  // closes without flushing

  // Writes all of `bytes`; a write that takes no byte counts as a failure. Fails with the OS error text.
  [[nodiscard]] Result<void> write(std::string_view bytes);
  // Asks the OS to put the file's data on the disk (a failure is ignored: the hash that follows reads
  // the file back anyway) and closes it.
  void sync_and_close();
  // Closes without flushing.
  void close();

 private:
  explicit PartFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tessarin::models
