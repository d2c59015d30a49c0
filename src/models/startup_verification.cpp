#include "models/startup_verification.h"

#include <optional>
#include <sys/stat.h>
#include <vector>

#include "base/ascii.h"
#include "base/async/runtime.h"
#include "base/hash.h"
#include "models/adapters.h"
#include "models/marker.h"

namespace tessarin::models {

bool verify_model_file(const FileEntry& entry, const std::filesystem::path& models_dir) {
  if (!entry.sha256 || !entry.size) return false;
  const std::filesystem::path file = models_dir / entry.file;
  // stat's length, not std::filesystem::file_size, which refuses anything but a regular file: a folder
  // in the file's place has a length too, and is then treated like any file that cannot be read.
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return false;
  if (static_cast<uint64_t>(info.st_size) != *entry.size) return false;

  const std::string expected = ascii_lower(*entry.sha256);
  // Taken before hashing: a file changed while it is read must not get a marker that looks current.
  const uint64_t mtime = file_mtime_secs(file);
  const std::filesystem::path marker_file = marker_path(file);
  if (const auto marker = read_marker(marker_file)) {
    if (marker->size == *entry.size && marker->mtime == mtime && marker->sha256 == expected) return true;
  }

  std::error_code error;
  const auto digest = sha256_file(file);
  if (digest && *digest == expected) {
    (void)write_marker_file(marker_file, Marker{expected, *entry.size, mtime});
    return true;
  }
  std::filesystem::remove(file, error);
  std::filesystem::remove(marker_file, error);
  return false;
}

namespace {

// The files to check, chosen before any hashing starts.
std::vector<FileEntry> unproven_files(const Manifest& manifest, const std::filesystem::path& models_dir) {
  std::vector<FileEntry> out;
  for (size_t cursor = 0; auto id = next_known_file_id(manifest, cursor);) {
    const FileEntry* found = find_entry(manifest.files, *id);
    if (found == nullptr || !found->url || !found->sha256 || !found->size) continue;
    std::error_code error;
    if (!std::filesystem::exists(models_dir / found->file, error)) continue;
    if (is_verified(models_dir, *found)) continue;
    out.push_back(clone_file_entry(*found));
  }
  return out;
}

}  // namespace

asio::awaitable<void> verify_model_files(Manifest manifest, std::filesystem::path models_dir,
                                         asio::any_io_executor blocking) {
  const std::vector<FileEntry> files = unproven_files(manifest, models_dir);
  for (const FileEntry& entry : files) {
    // A named function object: GCC 12 destroys a temporary with a destructor twice inside co_await
    // [gcc12-coroutines].
    auto check = [&entry, &models_dir] {
      // A fault inside one check must not keep the next file, or the start-up after it, from running.
      try {
        return verify_model_file(entry, models_dir);
      } catch (...) {
        return false;
      }
    };
    (void)co_await run_blocking(blocking, std::move(check));
  }
}

}  // namespace tessarin::models
