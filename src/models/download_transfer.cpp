/*
 * Streams one HTTP GET into a part file. transfer_to_part_file builds a Transfer and runs it. The
 * client calls back into on_head, which picks append, truncate or failure from the status;
 * on_piece, which writes and reports bytes; and on_tick, which checks the cancel flag and the
 * silence bound. A callback's error is kept by remember() and outranks the client's own result.
 */
#include "models/download_transfer.h"

#include <fmt/format.h>
#include <optional>

#include "base/clock.h"
#include "models/download_rules.h"
#include "models/http_status.h"
#include "models/part_file.h"

namespace tessarin::models {
namespace {


constexpr size_t kReceivePieceBytes = 256 * 1024;

// The state of one transfer, shared by the client's callbacks on the calling thread.
class Transfer {
 public:
  Transfer(const TransferJob& job, const std::atomic<bool>& cancel, DownloadReporter& reporter,
           const TransferTimings& timings)
      : job_(job), cancel_(cancel), reporter_(reporter), timings_(timings), last_data_(MonoClock::now()) {}

  Result<uint64_t> run(const HttpClient& client) {
    HttpRequest request;
    request.url = job_.url;
    if (job_.existing > 0) request.headers.emplace_back("Range", fmt::format("bytes={}-", job_.existing));
    request.on_head = [this](const HttpResponseHead& head) { return remember(on_head(head)); };
    request.on_body = [this](std::string_view piece) { return remember(on_piece(piece)); };
    request.on_tick = [this] { return remember(on_tick()); };
    request.tick_interval = timings_.tick_interval;
    request.receive_buffer_bytes = kReceivePieceBytes;

    const auto answered = client.get(request);
    // A callback's own error wins over the client's failure text.
    if (own_failure_) return std::unexpected(*own_failure_);
    // No accepted head and no callback error means no final response ever arrived.
    if (!file_) return fail("could not reach " + job_.url);
    if (!answered) {
      // The cancel flag wins over a receive failure, as it does over a piece.
      if (cancel_.load()) return std::unexpected(cancelled());
      return fail("the connection was interrupted (the download can be resumed)");
    }
    // The body ended normally; the file is synced and closed before its length is returned.
    if (auto closed = file_->sync_and_close(); !closed) return std::unexpected(closed.error());
    return written_;
  }

 private:
  Result<void> remember(Result<void> outcome) {
    if (!outcome) own_failure_ = outcome.error();
    return outcome;
  }

  Result<void> on_head(const HttpResponseHead& head) {
    PartFile::Mode mode = PartFile::Mode::kTruncate;
    if (head.status == 206) {
      const std::string range = printable_header_text(head.header("Content-Range"));
      // An unreadable range compares as nothing and fails too: with existing 1000, "bytes
      // 1000-1999/2000" appends, while "bytes 0-1999/2000" or a missing header removes the part.
      if (content_range_start(range) != job_.existing) {
        remove_part();
        return fail(fmt::format(
            "the server resumed at the wrong offset ({}); the partial file was removed, try again", range));
      }
      mode = PartFile::Mode::kAppend;
    } else if (head.status == 416) {
      remove_part();
      return fail("the server could not resume this download; the partial file was removed, try again");
    } else if (head.status < 200 || head.status > 299) {
      return fail("download failed: HTTP " + http_status_text(head.status));
    }
    auto opened = PartFile::open(job_.part, mode);
    if (!opened) return std::unexpected(opened.error());
    file_.emplace(std::move(*opened));
    written_ = mode == PartFile::Mode::kAppend ? job_.existing : 0;
    // Remembered so the rate counts only this session's bytes.
    resume_offset_ = written_;
    start_ = MonoClock::now();
    // The throttle starts one second back, so the first piece is reported.
    throttle_.emplace(start_);
    auto& record = reporter_.record();
    record.phase = DownloadPhase::kDownloading;
    record.downloaded = written_;
    reporter_.report();
    return {};
  }

  Result<void> on_piece(std::string_view piece) {
    if (cancel_.load()) return std::unexpected(cancelled());
    // Checked before writing: with size 100 and 90 written, a 20-byte piece closes and deletes the
    // part.
    if (written_ + piece.size() > job_.size) {
      file_->close();
      remove_part();
      return fail("the server sent more data than the manifest size; the file was removed");
    }
    if (auto wrote = file_->write(piece); !wrote) return wrote;
    written_ += piece.size();
    const MonoTime now = MonoClock::now();
    last_data_ = now;
    if (throttle_->due(now)) {
      auto& record = reporter_.record();
      record.downloaded = written_;
      // Resumed at 1,000,000 and now at 3,000,000 after 2 s gives 1,000,000 B/s.
      record.bytes_per_sec = transfer_rate(written_ - resume_offset_, now - start_);
      reporter_.report();
    }
    return {};
  }

  // Between pieces, also while the server sends nothing at all.
  Result<void> on_tick() {
    if (cancel_.load()) return std::unexpected(cancelled());
    if (MonoClock::now() - last_data_ >= timings_.stall_limit) return fail(stall_message(timings_.stall_limit));
    return {};
  }

  // The cancelled report keeps `downloaded` of the last report: the window shows what it last showed.
  // The part file first gets every byte counted, so that a resume starts where this one ended.
  Error cancelled() {
    if (file_) {
      // A failed flush returns its own error, and the cancelled phase is then not reported.
      if (auto written = file_->write_pending(); !written) return written.error();
    }
    reporter_.record().phase = DownloadPhase::kCancelled;
    reporter_.report_last();
    return Error{"download cancelled"};
  }

  void remove_part() {
    std::error_code ignored;
    std::filesystem::remove(job_.part, ignored);
  }

  const TransferJob& job_;
  const std::atomic<bool>& cancel_;
  DownloadReporter& reporter_;
  const TransferTimings& timings_;
  std::optional<PartFile> file_;  // open once the status was accepted
  // Set by remember() from any callback failure; run returns it first.
  std::optional<Error> own_failure_;
  uint64_t written_ = 0;
  uint64_t resume_offset_ = 0;
  MonoTime start_{};
  MonoTime last_data_;  // the last byte's arrival, or the request's start
  std::optional<ReportThrottle> throttle_;
};

}  // namespace

std::string stall_message(std::chrono::milliseconds stall_limit) {
  const auto seconds = std::chrono::duration<double>(stall_limit).count();
  // {:g} drops needless zeros: 60,000 ms prints "60", and 1,500 ms prints "1.5".
  return fmt::format("the server sent nothing for {:g} seconds; the download can be resumed", seconds);
}

Result<uint64_t> transfer_to_part_file(const HttpClient& client, const TransferJob& job,
                                       const std::atomic<bool>& cancel, DownloadReporter& reporter,
                                       const TransferTimings& timings) {
  // The temporary lives until run returns, which keeps its reference fields valid.
  return Transfer(job, cancel, reporter, timings).run(client);
}

}  // namespace tessarin::models
