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

struct Fetch {
  FileEntry entry;
  std::filesystem::path models_dir;
  std::shared_ptr<const HttpClient> client;
  CancelFlag cancel;
  asio::any_io_executor blocking;
  FetchOptions options;
  DownloadReporter reporter;

  asio::awaitable<Result<std::filesystem::path>> run() {
    if (!entry.url) co_return std::unexpected(not_released_error(entry));
    if (!entry.sha256) co_return std::unexpected(missing_sha256_error(entry));
    if (!entry.size) co_return std::unexpected(missing_size_error(entry));
    const std::string expected = ascii_lower(*entry.sha256);
    const uint64_t size = *entry.size;

    std::error_code error;
    std::filesystem::create_directories(models_dir, error);
    if (error) co_return fail_with(error);
    const std::filesystem::path final_path = models_dir / entry.file;
    const std::filesystem::path part = part_path(final_path);

    auto& record = reporter.record();
    if (is_verified(models_dir, entry)) {
      record.phase = DownloadPhase::kDone;
      record.downloaded = size;
      reporter.report_last();
      co_return final_path;
    }

    uint64_t existing = std::filesystem::file_size(part, error);
    if (error) existing = 0;
    if (existing > size) {
      if (!std::filesystem::remove(part, error) && error) co_return fail_with(error);
      existing = 0;
    }
    if (const auto free = options.free_space(models_dir)) {
      const uint64_t needed = size - existing + kFreeSpaceMargin;
      if (needed > *free) co_return fail(free_space_message(entry.name, needed, *free));
    }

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

    // From here on the cancel flag is not looked at: the bytes are all there.
    record.phase = DownloadPhase::kVerifying;
    record.downloaded = size;
    reporter.report();
    auto hash = failure_on_exception([&part] { return sha256_file(part); });
    auto digest = co_await run_blocking(blocking, std::move(hash));
    if (!digest) co_return std::unexpected(digest.error());
    if (*digest != expected) {
      std::filesystem::remove(part, error);
      const std::string message = fmt::format(
          "SHA-256 mismatch for {} (expected {}, got {}); the file was deleted", entry.name, expected, *digest);
      record.phase = DownloadPhase::kError;
      record.error = message;
      reporter.report_last();
      co_return fail(message);
    }

    std::filesystem::rename(part, final_path, error);
    if (error) co_return fail_with(error);
    const Marker marker{expected, size, file_mtime_secs(final_path)};
    if (auto written_marker = write_marker_file(marker_path(final_path), marker); !written_marker) {
      co_return std::unexpected(written_marker.error());
    }
    record.phase = DownloadPhase::kDone;
    reporter.report_last();
    co_return final_path;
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
