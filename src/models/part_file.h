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

  PartFile(PartFile&& other) noexcept : fd_(other.fd_), size_(other.size_), flushed_to_(other.flushed_to_) {
    other.fd_ = -1;
  }
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile();  // closes without flushing

  // Writes all of `bytes`; a write that takes no byte counts as a failure. Fails with the OS error text.
  // Starts the disk write-back of every finished 16 MiB as it goes, so that the flush at the end does
  // not have a whole file of dirty pages to write at once.
  [[nodiscard]] Result<void> write(std::string_view bytes);
  // Asks the OS to put the file's data on the disk (a failure is ignored: the hash that follows reads
  // the file back anyway) and closes it.
  void sync_and_close();
  // Closes without flushing.
  void close();

 private:
  PartFile(int fd, uint64_t size) : fd_(fd), size_(size), flushed_to_(size) {}
  int fd_ = -1;
  uint64_t size_ = 0;        // the file's length: where the next write lands
  uint64_t flushed_to_ = 0;  // write-back has been started for everything before this offset
};

}  // namespace tessarin::models
