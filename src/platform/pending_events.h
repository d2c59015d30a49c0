// The events waiting to be handed to the page, oldest first. The page keeps one request for events open
// with the program, which answers it with everything pending as one batch, so the page gets every event
// in order while the web view does no work per event.
//
// A run of equal events (same name, same payload) waiting together is kept as one entry with a count:
// a flood of bridge requests, each announced as "request" with {}, holds one entry however long the
// page takes to ask again, and the page runs its handlers for it once.
//
// Thread-safety: none; the window uses it on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin::platform {

class PendingEvents {
 public:
  // Queues one event; `payload_json` is the payload written as JSON text.
  void push(std::string_view name, std::string_view payload_json);

  [[nodiscard]] bool empty() const { return entries_.empty(); }

  // Everything pending as the JSON text of one array, oldest first, and nothing pending afterwards. Each
  // entry is [name, payload as JSON text, count]; the payload stays text so that the page reads each one
  // on its own. "[]" when nothing is pending.
  [[nodiscard]] std::string take_batch();

  // Drops everything pending (the page they were meant for is gone).
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    std::string name;
    std::string payload_json;
    uint64_t count = 0;
  };
  std::vector<Entry> entries_;
};

}  // namespace tessarin::platform
