// The one writer of config.json. A change is decided under the Core's config lock, and its file text is
// handed in there, so texts arrive in the order of the changes. Writes run one at a time; when several
// texts wait, only the newest is written, since it holds every change before it. A task awaits its save
// while the write runs on the writer's own thread: a save never queues behind a download or a hash on
// the blocking pool, so a waiting task, and the program's exit, wait only as long as a write takes.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>

#include "base/async/watch.h"
#include "base/error.h"

namespace tessarin::core {

class ConfigWriter {
 public:
  // Writes one whole text to the file; the OS error text on failure.
  using WriteFn = std::function<Result<void>(const std::string& text)>;

  explicit ConfigWriter(WriteFn write);
  // Ends the writer's thread once a write it was asked for is done; finish() first to write the rest.
  ~ConfigWriter();
  ConfigWriter(const ConfigWriter&) = delete;
  ConfigWriter& operator=(const ConfigWriter&) = delete;

  // Hands in the file text of the newest change and returns its ticket, for saved(). Does not write.
  // REQUIRES: the caller holds the config lock, so that tickets follow the order of the changes.
  [[nodiscard]] uint64_t submit(std::string text);

  // Completes once the text of `ticket`, or a newer one, has been written, with that write's result.
  // A write that is needed runs on the writer's thread; the calling task is suspended meanwhile, holding
  // nothing. Cancelling the wait leaves the write to go on.
  [[nodiscard]] boost::asio::awaitable<Result<void>> saved(uint64_t ticket);

  // saved(), blocking the calling thread; when no write runs, the write is made on this thread.
  [[nodiscard]] Result<void> saved_blocking(uint64_t ticket);

  // Blocks until every text handed in so far has been written: for the end of the program.
  void finish();

  // Replaces how a text reaches the file, so that a test can hold a save until it lets it go.
  void replace_write_for_testing(WriteFn write);

 private:
  struct Outcome {
    uint64_t written = 0;  // the ticket of the latest finished write, failed or not
    Result<void> result;
  };

  // Writes the newest waiting text until none is newer than the last written; the one writer at a time.
  void drain();
  // The writer's thread: drains whenever saved() asks, until the writer is destroyed.
  void serve();

  std::mutex mutex_;
  std::condition_variable finished_one_;
  WriteFn write_;
  std::string newest_text_;
  uint64_t newest_ticket_ = 0;
  bool is_writing_ = false;
  bool drain_wanted_ = false;  // saved() has handed a drain to the writer's thread
  bool stopping_ = false;
  std::condition_variable drain_asked_;
  Outcome outcome_;
  // The same outcome for waiting tasks; published after each write.
  WatchSender<Outcome> published_{Outcome{}};
  std::thread thread_;  // last, so that it starts after every member it uses exists
};

}  // namespace tessarin::core
