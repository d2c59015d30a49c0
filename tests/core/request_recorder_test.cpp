/*
 * Tests how each served request is recorded on a Core: the per-path and per-status counters, the
 * newest-first activity log capped at fifty entries, and the request text, which is kept only
 * while the show_requests setting is on. It also checks the sorted JSON form of a log entry and
 * that the single "request" event is sent only after every Core lock has been released.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/clock.h"
#include "core/core.h"
#include "core/request_recorder.h"
#include "support/core_executor.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace tessarin::core {
namespace {

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_ = create_core(
        {"1.2.3", dir_ / "data", dir_ / "llama", dir_.path(), sink_.sink(), testing::core_executor()});
  }

  void show_requests(bool on) {
    update_config(*core_, [&](Config& config) { config.settings.show_requests = on; });
  }
  // Both helpers return copies taken through the guarded fields, so the checks read a snapshot
  // rather than live state.
  RequestCounts counts() const { return core_->request_counts.get(); }
  std::deque<ActivityEntry> log() const { return core_->activity_log.get(); }

  testing::TempDir dir_;
  testing::RecordingSink sink_;
  std::shared_ptr<Core> core_;
};

struct CountCase {
  const char* path;
  uint16_t status;
  RequestCounts expected;
};

// One Core is shared by all rows, so every row starts from zeroed counters. A path may bump its
// own counter and "denied" together, as with /v1/pair 403, which gives pair_failed 1 and denied 1.
TEST_F(RecorderTest, CountsByPathAndStatus) {
  const CountCase cases[] = {
      {"/v1/status", 200, {.status = 1}},
      {"/v1/status", 403, {.status = 1, .denied = 1}},
      {"/v1/pair", 200, {.pair_ok = 1}},
      {"/v1/pair", 401, {.pair_failed = 1}},
      {"/v1/pair", 403, {.pair_failed = 1, .denied = 1}},
      {"/v1/plan", 200, {.plan_ok = 1}},
      {"/v1/plan", 409, {.plan_failed = 1}},
      {"/v1/plan", 502, {.plan_failed = 1}},
      {"/v1/plan", 403, {.plan_failed = 1, .denied = 1}},
      {"/v1/bench/plan", 401, {.denied = 1}},
      {"/v1/bench/plan", 403, {.denied = 1}},  // counted once: the path alone already says denied
      {"/nowhere", 404, {.denied = 1}},
      {"/V1/STATUS", 200, {.denied = 1}},  // paths compare exactly
  };
  for (const CountCase& c : cases) {
    // Only the counters are reset, so log entries from earlier rows pile up. That is harmless
    // because this test never reads the log.
    core_->request_counts.with([](RequestCounts& counts) { counts = {}; });
    record_request(*core_, "http://localhost", c.path, c.status, 0);
    EXPECT_EQ(counts(), c.expected) << c.path << " " << c.status;
  }
}

TEST_F(RecorderTest, KeepsTheNewestFiftyNewestFirst) {
  // The last argument goes into each entry's ms field, so the ms values 1 to 51 identify the
  // entries.
  for (uint16_t i = 1; i <= 51; ++i) record_request(*core_, "o", "/v1/status", 200, i);
  const auto entries = log();
  ASSERT_EQ(entries.size(), 50u);
  EXPECT_EQ(entries.front().ms, 51u);
  // With 51 records, the oldest entry (ms 1) is dropped. The counter still shows 51, because the
  // log cap does not limit counting.
  EXPECT_EQ(entries.back().ms, 2u);
  EXPECT_EQ(counts().status, 51u);
}

TEST_F(RecorderTest, KeepsTheRequestTextOnlyWhileShowRequestsIsOn) {
  std::string long_text;
  // 700 emoji make 2800 bytes. The kept text is the first 200 characters, which is 800 bytes, so
  // the cut never splits a character.
  for (int i = 0; i < 700; ++i) long_text += "\xF0\x9F\x98\x80";  // a four-byte character
  const uint64_t before = now_secs();

  record_request(*core_, "https://tessarin.app", "/v1/plan", 200, 12, long_text);
  show_requests(true);
  record_request(*core_, "https://tessarin.app", "/v1/plan", 200, 13, long_text);
  record_request(*core_, "https://tessarin.app", "/v1/plan", 200, 14);

  // The log is newest first: entry 0 is ms 14, entry 1 is ms 13 and entry 2 is ms 12.
  const auto entries = log();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].request, std::nullopt);  // none given
  EXPECT_EQ(entries[1].request, long_text.substr(0, 200 * 4));
  EXPECT_EQ(entries[2].request, std::nullopt);  // recorded while off
  EXPECT_EQ(entries[1].origin, "https://tessarin.app");
  EXPECT_EQ(entries[1].path, "/v1/plan");
  EXPECT_EQ(entries[1].status, 200);
  EXPECT_GE(entries[1].at, before);
  EXPECT_LE(entries[1].at, now_secs());

  // Dropping the texts clears them from entries that are already in the log, not only from later
  // ones.
  drop_request_texts(*core_);
  for (const auto& entry : log()) EXPECT_EQ(entry.request, std::nullopt);
}

TEST_F(RecorderTest, EntryJsonHasSortedKeysAndNullForNoText) {
  nlohmann::json array = nlohmann::json::array();
  // The fields are given in the order at, origin, path, status, ms, request. The dump lists them
  // alphabetically because nlohmann::json sorts object keys by default.
  activity_entry_json(array, {17, "(no origin)", "/v1/bench/plan", 401, 0, std::nullopt});
  activity_entry_json(array, {18, "http://localhost", "/v1/plan", 200, 950, "add a \"Hadamard\""});
  EXPECT_EQ(array.dump(),
            R"j([{"at":17,"ms":0,"origin":"(no origin)","path":"/v1/bench/plan","request":null,"status":401},)j"
            R"j({"at":18,"ms":950,"origin":"http://localhost","path":"/v1/plan","request":"add a \"Hadamard\"",)j"
            R"j("status":200}])j");
}

// The sink may wait for another thread that needs the Core's locks; recording must have released them all.
TEST_F(RecorderTest, SendsOneRequestEventWithNoLockHeld) {
  // The sink lambda captures this copy by reference, so the Core stays reachable while the sink
  // runs inside record_request.
  auto core = core_;
  bool others_got_locks = false;
  core->events = [&](std::string_view name, const nlohmann::json& payload) {
    auto other = std::async(std::launch::async, [&] {
      (void)config_snapshot(*core);
      (void)core->request_counts.get();
      (void)core->activity_log.get();
    });
    // If a lock were still held, the other thread would block, the wait would time out after ten
    // seconds, and the flag would stay false instead of the test hanging.
    others_got_locks = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    sink_.sink()(name, payload);
  };
  record_request(*core, "o", "/v1/pair", 401, 3);
  EXPECT_TRUE(others_got_locks);
  const auto events = sink_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "request");
  // The event carries no details; listeners reread the counts and the log themselves.
  EXPECT_EQ(events[0].payload, nlohmann::json::object());
}

}  // namespace
}  // namespace tessarin::core
