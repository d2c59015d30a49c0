// The bridge's open connections, counted for its cap, and the order in which they began to wait on their
// client, so that a new connection at the cap can take the place of the one that has waited longest.
// A connection waits on its client while it is idle between requests, while its request trickles in and
// while its client takes none of its reply; it is at work while its handler runs and its reply goes out,
// and is then never closed to make room (a plan may wait minutes for the model).
// Not thread-safe: the listener and every connection use it from the one strand they all run on.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace tessarin::bridge {

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  // One connection's place in the table; it leaves the table when destroyed. Starts out waiting.
  class Entry {
   public:
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // How to end this connection when it is closed to make room: close its socket, so that whatever
    // waits on it ends with an error. Until this is set, a close only marks the entry.
    void set_close(std::function<void()> close) { close_ = std::move(close); }
    // Waits on its client from now on: the newest of the waiting connections.
    void waiting();
    // Its handler runs: kept however long that takes.
    void working();
    // True once the table closed it to make room: nobody is left to answer.
    [[nodiscard]] bool closed_for_room() const { return closed_for_room_; }

   private:
    friend class ConnectionTable;
    explicit Entry(std::shared_ptr<ConnectionTable> table) : table_(std::move(table)) {}
    void unlink();

    std::shared_ptr<ConnectionTable> table_;
    std::function<void()> close_;
    std::optional<std::list<Entry*>::iterator> place_;  // in waiting_ while it waits
    bool closed_for_room_ = false;
  };

  // REQUIRES: made with std::make_shared.
  explicit ConnectionTable(size_t limit) : limit_(limit) {}

  // Called whenever a connection begins to wait on its client, and so may be closed to make room.
  void on_waiting(std::function<void()> hook) { on_waiting_ = std::move(hook); }
  // Counts a new connection, waiting on its client.
  [[nodiscard]] std::unique_ptr<Entry> add();
  [[nodiscard]] bool full() const { return open_ >= limit_; }
  [[nodiscard]] size_t open() const { return open_; }
  // Closes the connection that has waited longest on its client and stops counting it; false when every
  // open connection is at work.
  bool close_longest_waiting();

 private:
  size_t limit_;
  size_t open_ = 0;  // entries not yet closed for room
  std::list<Entry*> waiting_;  // longest waiting first
  std::function<void()> on_waiting_;
};

}  // namespace tessarin::bridge
