/*
 * Counts each bridge request and logs it newest first, taking the counter lock and the log lock
 * one after the other and emitting the event only after both are released.
 */
#include "core/request_recorder.h"

#include <string>

#include "base/clock.h"
#include "base/utf8.h"

namespace tessarin::core {
namespace {

// An unlisted path adds only to denied and returns, so its 403 is not counted twice; a listed path
// with status 403 also adds to denied, e.g. /v1/plan with 403 bumps plan_failed and denied.
void count(RequestCounts& counts, std::string_view path, uint16_t status) {
  const bool ok = status == 200;
  if (path == "/v1/status") {
    ++counts.status;
  } else if (path == "/v1/pair") {
    ++(ok ? counts.pair_ok : counts.pair_failed);
  } else if (path == "/v1/plan") {
    ++(ok ? counts.plan_ok : counts.plan_failed);
  } else {
    ++counts.denied;
    return;
  }
  if (status == 403) ++counts.denied;
}

}  // namespace

void record_request(Core& core, std::string_view origin, std::string_view path, uint16_t status, uint64_t ms,
                    std::optional<std::string_view> request_text) {
  const bool keep_text = config_snapshot(core).settings.show_requests;
  core.request_counts.with([&](RequestCounts& counts) { count(counts, path, status); });

  std::optional<std::string> kept;
  // The text is cut before the log lock is taken, and none is kept while show_requests is off or
  // no text was given.
  if (keep_text && request_text) kept = truncate_chars(*request_text, kRequestTextLimit);
  core.activity_log.with([&](std::deque<ActivityEntry>& log) {
    log.push_front(ActivityEntry{now_secs(), std::string(origin), std::string(path), status, ms, std::move(kept)});
    while (log.size() > kActivityLogLimit) log.pop_back();
  });

  emit(core, Event::kRequest);
}

void activity_entry_json(nlohmann::json& array, const ActivityEntry& entry) {
  nlohmann::json object = {
      {"at", entry.at},         {"origin", entry.origin}, {"path", entry.path},
      {"status", entry.status}, {"ms", entry.ms},
  };
  object["request"] = entry.request ? nlohmann::json(*entry.request) : nlohmann::json(nullptr);
  array.push_back(std::move(object));
}

void drop_request_texts(Core& core) {
  core.activity_log.with([](std::deque<ActivityEntry>& log) {
    for (ActivityEntry& entry : log) entry.request.reset();
  });
}

}  // namespace tessarin::core
