// The start-up check of model files already on disk: a managed file that is present but not proven by a
// current ".verified" marker (placed by hand, or changed since) is hashed once; a good one gets its
// marker, a damaged one is deleted. Partial downloads (".part") are never touched.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <filesystem>

#include "models/manifest.h"

namespace tessarin::models {

// True when `models_dir`/entry.file is proven good, false otherwise; never fails. In order:
//   no sha256 or size in the entry, or no readable metadata: false, nothing touched;
//   a length other than the entry's size: false, the file and its marker stay (a download cut short
//     is not thrown away);
//   a marker holding this size, the file's current time stamp and the entry's digest (lower case):
//     true without reading the file;
//   else the file is hashed: a match writes the marker (a failed write is ignored; the next start
//     hashes again) and gives true; a mismatch or a read error deletes the file, then its marker.
// Blocking (it may read gigabytes): call it on the blocking pool. Takes no lock, sends no event.
[[nodiscard]] bool verify_model_file(const FileEntry& entry, const std::filesystem::path& models_dir);

// Runs verify_model_file, one file after the other on `blocking`, for each managed file of the list in
// `manifest` (the list in force: "base" and the built-in adapters' list entries) that has a url, a sha256
// and a size, is present in `models_dir` and is not already verified. Sends no event.
[[nodiscard]] boost::asio::awaitable<void> verify_model_files(Manifest manifest, std::filesystem::path models_dir,
                                                              boost::asio::any_io_executor blocking);

}  // namespace tessarin::models
