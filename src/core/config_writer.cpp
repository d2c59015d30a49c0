/*
 * Writes config texts one at a time, and only the newest when several wait. submit stores a text
 * under the mutex and hands out a rising ticket. Whoever finds no drain running sets is_writing_
 * and becomes the one drainer: saved() through the writer's thread, saved_blocking() on its own
 * thread. drain() wakes blocked waiters through finished_one_ and tasks through the published
 * watch.
 */
#include "core/config_writer.h"

#include <optional>
#include <utility>

namespace tessarin::core {

ConfigWriter::ConfigWriter(WriteFn write) : write_(std::move(write)), thread_([this] { serve(); }) {}

ConfigWriter::~ConfigWriter() {
  {
    std::lock_guard held(mutex_);
    stopping_ = true;
  }
  // Notified after the mutex is released, so serve wakes without blocking on the lock again.
  drain_asked_.notify_one();
  thread_.join();
}

void ConfigWriter::serve() {
  std::unique_lock held(mutex_);
  for (;;) {
    drain_asked_.wait(held, [&] { return drain_wanted_ || stopping_; });
    // A pending drain wins over stopping_, so the thread exits only when no drain is wanted.
    if (!drain_wanted_) return;  // a drain asked for before the end still runs
    drain_wanted_ = false;
    held.unlock();
    drain();
    held.lock();
  }
}

uint64_t ConfigWriter::submit(std::string text) {
  std::lock_guard held(mutex_);
  newest_text_ = std::move(text);
  return ++newest_ticket_;
}

void ConfigWriter::drain() {
  for (;;) {
    std::string text;
    uint64_t ticket = 0;
    WriteFn write;
    {
      std::lock_guard held(mutex_);
      // Ends when the newest ticket is written; is_writing_ is cleared under the same lock, so a
      // later submit is drained by the next saved call.
      if (outcome_.written == newest_ticket_) {
        is_writing_ = false;
        return;
      }
      // Older unwritten tickets are covered by this text, so they are never written on their own.
      text = std::move(newest_text_);
      ticket = newest_ticket_;
      write = write_;
    }
    Result<void> result = write(text);
    Outcome outcome;
    {
      std::lock_guard held(mutex_);
      outcome_ = Outcome{ticket, std::move(result)};
      outcome = outcome_;
    }
    finished_one_.notify_all();
    // Only the one drainer publishes, so outcomes go out in the order they were made.
    published_.publish(std::move(outcome));
  }
}

boost::asio::awaitable<Result<void>> ConfigWriter::saved(uint64_t ticket) {
  // Subscribing before the check means a write published after it is still seen by get().
  WatchReceiver<Outcome> finished = published_.subscribe();
  std::optional<Result<void>> already;
  bool must_start = false;
  {
    std::lock_guard held(mutex_);
    if (outcome_.written >= ticket) {
      already = outcome_.result;
    } else {
      must_start = !is_writing_;
      is_writing_ = true;
      if (must_start) drain_wanted_ = true;
    }
  }
  if (already) co_return std::move(*already);
  if (must_start) drain_asked_.notify_one();
  // The loop shape that GCC 12 compiles correctly (see watch.h). [gcc12-coroutines]
  for (;;) {
    Outcome outcome = finished.get();
    if (outcome.written >= ticket) co_return std::move(outcome.result);
    const bool open = co_await finished.changed();
    if (!open) co_return fail("the settings writer is gone");
  }
}

Result<void> ConfigWriter::saved_blocking(uint64_t ticket) {
  std::unique_lock held(mutex_);
  for (;;) {
    if (outcome_.written >= ticket) return outcome_.result;
    if (!is_writing_) {
      is_writing_ = true;
      held.unlock();
      drain();
      held.lock();
      continue;
    }
    // Woken by drain() after each write, whichever thread runs it.
    finished_one_.wait(held);
  }
}

void ConfigWriter::finish() {
  const uint64_t newest = [&] {
    std::lock_guard held(mutex_);
    return newest_ticket_;
  }();
  // The result is dropped; finish only waits.
  static_cast<void>(saved_blocking(newest));
}

void ConfigWriter::replace_write_for_testing(WriteFn write) {
  std::lock_guard held(mutex_);
  write_ = std::move(write);
}

}  // namespace tessarin::core
