/*
 * Keeps the queue of page events, folding an event equal to the newest entry into that entry's
 * count, and drains it as one JSON array.
 */
#include "platform/pending_events.h"

#include <nlohmann/json.hpp>

namespace tessarin::platform {

void PendingEvents::push(std::string_view name, std::string_view payload_json) {
  if (!entries_.empty()) {
    Entry& last = entries_.back();
    // Only the newest entry is compared: A, A, B gives two entries, while A, B, A gives three.
    if (last.name == name && last.payload_json == payload_json) {
      ++last.count;
      return;
    }
  }
  entries_.push_back({std::string(name), std::string(payload_json), 1});
}

std::string PendingEvents::take_batch() {
  nlohmann::json batch = nlohmann::json::array();
  for (auto& entry : entries_) {
    batch.push_back(nlohmann::json::array({std::move(entry.name), std::move(entry.payload_json), entry.count}));
  }
  entries_.clear();
  // Invalid UTF-8 is replaced rather than thrown on.
  return batch.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tessarin::platform
