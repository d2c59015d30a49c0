// An EventSink for tests: keeps every event it is given, from any thread, in order.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/events.h"

namespace tessarin::testing {

class RecordingSink {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };

  core::EventSink sink() {
    return [this](std::string_view name, const nlohmann::json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), payload});
    };
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& event : events_) out.push_back(event.name);
    return out;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace tessarin::testing
