// An EventSink for tests: keeps every event it is given, from any thread, in order. The events live as
// long as the last sink handed out, so that a Core's own task may still report one while the test that
// made it ends.
#pragma once

#include <memory>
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
    return [log = log_](std::string_view name, const nlohmann::json& payload) {
      std::lock_guard lock(log->mutex);
      log->events.push_back({std::string(name), payload});
    };
  }

  std::vector<Event> events() const {
    std::lock_guard lock(log_->mutex);
    return log_->events;
  }

  std::vector<std::string> names() const {
    std::lock_guard lock(log_->mutex);
    std::vector<std::string> out;
    for (const auto& event : log_->events) out.push_back(event.name);
    return out;
  }

  void clear() {
    std::lock_guard lock(log_->mutex);
    log_->events.clear();
  }

 private:
  struct Log {
    std::mutex mutex;
    std::vector<Event> events;
  };
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

}  // namespace tessarin::testing
