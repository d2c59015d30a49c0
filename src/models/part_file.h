// The open ".part" file of a running download: appended to after a resumed answer, or started over.
// Writes reach the file in whole 4 KiB blocks of it, so that the file system never zeroes the rest of a
// block a piece ended in: the last partial block of what arrived waits in memory (less than 4 KiB) until
// the next piece completes it or the file is closed. After a failed write, memory holds whatever did not
// reach the file, which can be longer; the next write or close() writes it.
// Owned by one transfer and used from one thread at a time (the blocking pool's).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tessarin::models {

class PartFile {
 public:
  enum class Mode { kAppend, kTruncate };

  // Creates the file when absent. Fails with the OS error text.
  [[nodiscard]] static Result<PartFile> open(const std::filesystem::path& path, Mode mode);

  PartFile(PartFile&& other) noexcept
      : fd_(other.fd_), size_(other.size_), flushed_to_(other.flushed_to_), tail_(std::move(other.tail_)) {
    other.fd_ = -1;
  }
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile();  // close()

  // Takes all of `bytes`: the file gets every whole block they complete; a write that takes no byte
  // counts as a failure. Fails with the OS error text, keeping in memory what did not reach the file.
  // Starts the disk write-back of every finished 16 MiB as it goes, so that the flush at the end does not
  // have a whole file of dirty pages to write.
  [[nodiscard]] Result<void> write(std::string_view bytes);
  // Writes what waits in memory, so that the file holds every byte taken. Fails with the OS error text.
  [[nodiscard]] Result<void> write_pending();
  // write_pending(), then asks the OS to put the file's data on the disk (a failure of that is ignored:
  // the hash that follows reads the file back anyway) and closes it.
  [[nodiscard]] Result<void> sync_and_close();
  // Writes what waits in memory as far as it can and closes, without flushing to disk.
  void close();

 private:
  PartFile(int fd, uint64_t size) : fd_(fd), size_(size), flushed_to_(size) {}
  Result<void> write_out(std::string_view first, std::string_view second);
  // Drops the first `written` bytes of the tail followed by `bytes`, which reached the file; keeps the rest.
  void keep_unwritten(std::string_view bytes, uint64_t written);
  int fd_ = -1;
  uint64_t size_ = 0;        // the file's length: where the next write lands
  uint64_t flushed_to_ = 0;  // write-back has been started for everything before this offset
  std::string tail_;         // taken bytes after size_: short of the next block's end unless a write failed
};

}  // namespace tessarin::models
