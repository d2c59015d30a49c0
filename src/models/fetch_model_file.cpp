#include "models/fetch_model_file.h"

#include <exception>
#include <fmt/format.h>

#include "base/ascii.h"
#include "base/async/runtime.h"
#include "base/hash.h"
#include "models/marker.h"
#include "models/model_files.h"

namespace tessarin::models {
namespace {

std::unexpected<Error> fail_with(const std::error_code& error) { return fail_os(error.value()); }

// Blocking work whose exception becomes a failure with its text, so that the download still ends with
// its final report. Caught on the pool rather than around the
// co_await, where GCC 12 warns of a mismatched delete in the coroutine frame. [gcc12-coroutines]
template <class Fn>
auto failure_on_exception(Fn fn) {
  return [fn = std::move(fn)]() mutable -> decltype(fn()) {
    try {
      return fn();
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  };
}

// One fetch, run as named steps: check the entry, settle what is already on disk, download the rest,
// verify it and install it.
struct Fetch {
  FileEntry entry;
  std::filesystem::path models_dir;
  std::shared_ptr<const HttpClient> client;
  CancelFlag cancel;
  asio::any_io_executor blocking;
  FetchOptions options;
  DownloadReporter reporter;

  // Set by check_entry().
  std::string expected{};  // the entry's SHA-256, lower case
  uint64_t size = 0;
  std::filesystem::path final_path{};
  std::filesystem::path part{};

  asio::awaitable<Result<std::filesystem::path>> run() {
    if (auto checked = check_entry(); !checked) co_return std::unexpected(checked.error());
    if (is_verified(models_dir, entry)) co_return report_already_verified();
    const Result<uint64_t> existing = settle_part_file();
    if (!existing) co_return std::unexpected(existing.error());
    // Each step made before its co_await [gcc12-coroutines].
    auto downloading = download(*existing);
    const Result<void> downloaded = co_await std::move(downloading);
    if (!downloaded) co_return std::unexpected(downloaded.error());
    auto verifying = verify();
    const Result<void> verified = co_await std::move(verifying);
    if (!verified) co_return std::unexpected(verified.error());
    co_return install();
  }

  // The entry names a released file with its hash and size; the models folder exists.
  Result<void> check_entry() {
    if (!entry.url) return std::unexpected(not_released_error(entry));
    if (!entry.sha256) return std::unexpected(missing_sha256_error(entry));
    if (!entry.size) return std::unexpected(missing_size_error(entry));
    expected = ascii_lower(*entry.sha256);
    size = *entry.size;

    std::error_code error;
    std::filesystem::create_directories(models_dir, error);
    if (error) return fail_with(error);
    final_path = models_dir / entry.file;
    part = part_path(final_path);
    return {};
  }

  std::filesystem::path report_already_verified() {
    auto& record = reporter.record();
    record.phase = DownloadPhase::kDone;
    record.downloaded = size;
    reporter.report_last();
    return final_path;
  }

  // The bytes of an earlier ".part" download to resume from (a part longer than the file is removed),
  // once the disk has room for the rest.
  Result<uint64_t> settle_part_file() {
    std::error_code error;
    uint64_t existing = std::filesystem::file_size(part, error);
    if (error) existing = 0;
    if (existing > size) {
      if (!std::filesystem::remove(part, error) && error) return fail_with(error);
      existing = 0;
    }
    if (const auto free = options.free_space(models_dir)) {
      const uint64_t needed = size - existing + kFreeSpaceMargin;
      if (needed > *free) return fail(free_space_message(entry.name, needed, *free));
    }
    return existing;
  }

  // Transfers the rest of the file into the part file; a failure unless it then holds all `size` bytes.
  asio::awaitable<Result<void>> download(uint64_t existing) {
    uint64_t written = existing;
    if (existing < size) {
      const TransferJob job{*entry.url, part, existing, size};
      // Named, not a temporary inside co_await: GCC 12 may destroy such a temporary twice. [gcc12-coroutines]
      auto transfer = failure_on_exception(
          [&] { return transfer_to_part_file(*client, job, *cancel, reporter, options.timings); });
      auto transferred = co_await run_blocking(blocking, std::move(transfer));
      if (!transferred) co_return std::unexpected(transferred.error());
      written = *transferred;
    }
    if (written != size) {
      co_return fail(fmt::format("the download ended early ({} of {} bytes); it can be resumed", written, size));
    }
    co_return Result<void>{};
  }

  // Hashes the part file; on a mismatch deletes it and reports the error. The cancel flag is not looked
  // at any more: the bytes are all there.
  asio::awaitable<Result<void>> verify() {
    auto& record = reporter.record();
    record.phase = DownloadPhase::kVerifying;
    record.downloaded = size;
    reporter.report();
    auto hash = failure_on_exception([this] { return sha256_file(part); });
    auto digest = co_await run_blocking(blocking, std::move(hash));
    if (!digest) co_return std::unexpected(digest.error());
    if (*digest != expected) {
      std::error_code error;
      std::filesystem::remove(part, error);
      const std::string message = fmt::format(
          "SHA-256 mismatch for {} (expected {}, got {}); the file was deleted", entry.name, expected, *digest);
      record.phase = DownloadPhase::kError;
      record.error = message;
      reporter.report_last();
      co_return fail(message);
    }
    co_return Result<void>{};
  }

  // Renames the verified part file to its final name and writes its marker.
  Result<std::filesystem::path> install() {
    std::error_code error;
    std::filesystem::rename(part, final_path, error);
    if (error) return fail_with(error);
    const Marker marker{expected, size, file_mtime_secs(final_path)};
    if (auto written_marker = write_marker_file(marker_path(final_path), marker); !written_marker) {
      return std::unexpected(written_marker.error());
    }
    reporter.record().phase = DownloadPhase::kDone;
    reporter.report_last();
    return final_path;
  }
};

}  // namespace

asio::awaitable<Result<std::filesystem::path>> fetch_model_file(FileEntry entry, std::filesystem::path models_dir,
                                                                 std::shared_ptr<const HttpClient> client,
                                                                 CancelFlag cancel,
                                                                 DownloadProgressSink report,
                                                                 asio::any_io_executor blocking,
                                                                 FetchOptions options) {
  DownloadProgress record;
  record.id = entry.id;
  record.total = entry.size.value_or(0);
  Fetch fetch{std::move(entry), std::move(models_dir), std::move(client), std::move(cancel), std::move(blocking),
              std::move(options), DownloadReporter(std::move(record), std::move(report))};
  Result<std::filesystem::path> outcome = co_await fetch.run();
  // Whatever the end, the window hears of it once.
  if (!outcome && !fetch.reporter.has_ended()) {
    fetch.reporter.record().phase = DownloadPhase::kError;
    fetch.reporter.record().error = outcome.error().message;
    fetch.reporter.report_last();
  }
  co_return outcome;
}

}  // namespace tessarin::models
