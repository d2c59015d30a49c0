/*
 * Checks that PendingEvents takes name and payload pairs through push and hands them back from
 * take_batch as one JSON array of [name, payload, count] triples. It folds only consecutive pushes
 * whose name and payload both match. Each parameterized case pushes its list, parses the batch and
 * compares it as JSON. It then expects the queue to be empty and a second take to give the exact
 * text "[]". A separate test shows that taking a batch ends the current run.
 */
#include "platform/pending_events.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessarin::platform {
namespace {

using json = nlohmann::json;

// One push call; both C strings go to push as they stand.
struct Pushed {
  const char* name;
  const char* payload;
};

// A named case: the pushes in order and the JSON value that the parsed batch must equal.
struct BatchCase {
  const char* what;
  std::vector<Pushed> pushed;
  json batch;
};

class PendingEventsBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(PendingEventsBatch, KeepsTheOrderAndFoldsOnlyRunsOfEqualEvents) {
  PendingEvents pending;
  for (const auto& event : GetParam().pushed) pending.push(event.name, event.payload);
  // Parsing before comparing ignores spacing in the produced text, while the payload strings
  // inside must still match byte for byte.
  EXPECT_EQ(json::parse(pending.take_batch()), GetParam().batch);
  EXPECT_TRUE(pending.empty());
  // After a take the queue holds nothing, so the next take must give the empty array text exactly,
  // compared unparsed.
  EXPECT_EQ(pending.take_batch(), "[]");
}

// In the third case, two requests, a changed, a request and a download give four entries with
// counts 2, 1, 1, 1. The last request starts a run of its own because changed stands between it
// and the first two.
const BatchCase kBatchCases[] = {
    {"nothing pending", {}, json::array()},
    {"a flood of requests is one entry",
     {{"request", "{}"}, {"request", "{}"}, {"request", "{}"}},
     json::parse(R"([["request","{}",3]])")},
    {"events of other names keep their places between runs",
     {{"request", "{}"}, {"request", "{}"}, {"changed", "{}"}, {"request", "{}"}, {"download", R"({"id":"base"})"}},
     json::parse(R"([["request","{}",2],["changed","{}",1],["request","{}",1],["download","{\"id\":\"base\"}",1]])")},
    {"the same name with another payload is another event",
     {{"download", R"({"downloaded":1})"}, {"download", R"({"downloaded":2})"}, {"download", R"({"downloaded":2})"}},
     json::parse(R"([["download","{\"downloaded\":1}",1],["download","{\"downloaded\":2}",2]])")},
    {"payload text travels unread",
     {{"download", "{\"error\":\"a \\\"quoted\\\" \xE2\x80\xA6 text\"}"}},
     json::array({json::array({"download", "{\"error\":\"a \\\"quoted\\\" \xE2\x80\xA6 text\"}", 1})})},
};

INSTANTIATE_TEST_SUITE_P(Cases, PendingEventsBatch, ::testing::ValuesIn(kBatchCases),
                         [](const auto& param_info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // description keeps just its alphanumeric characters, e.g. "nothing
                           // pending" becomes "nothingpending".
                           std::string name;
                           for (const char c : std::string_view(param_info.param.what)) {
                             // The cast to unsigned char keeps isalnum defined for bytes above
                             // 127.
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

// A batch handed over is the page's: a later event equal to its last one starts a new run.
TEST(PendingEvents, ARunNeverReachesBackIntoADeliveredBatch) {
  PendingEvents pending;
  pending.push("request", "{}");
  pending.push("request", "{}");
  EXPECT_EQ(json::parse(pending.take_batch()), json::parse(R"([["request","{}",2]])"));
  // This event equals the last delivered one, yet it is counted afresh as 1 rather than continuing
  // to 3.
  pending.push("request", "{}");
  EXPECT_EQ(json::parse(pending.take_batch()), json::parse(R"([["request","{}",1]])"));
}

}  // namespace
}  // namespace tessarin::platform
