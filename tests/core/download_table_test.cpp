/*
 * Checks the JSON form of a download's progress and the table of download slots the Core keeps by
 * id. The first two tests pin the key order, the phase names and which phases count as busy. The
 * fixture then puts slots straight into core_->downloads to check three things. A cancel request
 * raises only the named slot's flag. The progress sink sends its event before it stores the
 * report, and it keeps the slot's flag. A report for an id with no slot is sent but never stored.
 */
#include <gtest/gtest.h>

#include "core/core.h"
#include "core/download_table.h"
#include "support/core_executor.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace tessarin::core {
namespace {

// A progress for id "base" with total 1000, 7 bytes per second and no error; only the phase and
// the downloaded count vary.
DownloadProgress progress(DownloadPhase phase, uint64_t downloaded) {
  return {"base", phase, downloaded, 1000, 7, std::nullopt};
}

TEST(DownloadProgressJson, WritesEveryFieldInByteOrderWithANullError) {
  // dump() writes the keys in sorted order, and an absent error appears as null.
  EXPECT_EQ(download_progress_json(progress(DownloadPhase::kDownloading, 10)).dump(),
            R"({"bytes_per_sec":7,"downloaded":10,"error":null,"id":"base","phase":"downloading","total":1000})");
  DownloadProgress failed = progress(DownloadPhase::kError, 0);
  failed.error = "download failed: HTTP 404 Not Found";
  EXPECT_EQ(download_progress_json(failed)["error"], "download failed: HTTP 404 Not Found");
}

TEST(DownloadProgressJson, NamesEveryPhaseAndOnlyThreeAreBusy) {
  const struct {
    DownloadPhase phase;
    const char* name;
    bool busy;
  } cases[] = {{DownloadPhase::kChecking, "checking", true},   {DownloadPhase::kDownloading, "downloading", true},
               {DownloadPhase::kVerifying, "verifying", true}, {DownloadPhase::kDone, "done", false},
               {DownloadPhase::kCancelled, "cancelled", false}, {DownloadPhase::kError, "error", false}};
  // Busy covers checking, downloading and verifying; done, cancelled and error are not busy.
  for (const auto& c : cases) {
    EXPECT_EQ(download_progress_json(progress(c.phase, 0))["phase"], c.name);
    EXPECT_EQ(is_busy(c.phase), c.busy) << c.name;
  }
}

class DownloadTableTest : public ::testing::Test {
 protected:
  DownloadTableTest()
      : core_(create_core(
            {"1.0.0", dir_ / "data", dir_ / "llama", dir_.path(), sink_.sink(), testing::core_executor()})) {}

  // Inserts or replaces a slot in the checking phase with a fresh, lowered flag, and returns that
  // flag so the test can read it after a cancel.
  CancelFlag add_slot(const std::string& id) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    core_->downloads.with([&](DownloadTable& table) {
      table[id] = DownloadSlot{{id, DownloadPhase::kChecking, 0, 0, 0, std::nullopt}, flag};
    });
    return flag;
  }

  // Copies the progress out of the table, or gives nullopt when no slot has that id.
  std::optional<DownloadProgress> stored(const std::string& id) const {
    return core_->downloads.with([&](const DownloadTable& table) -> std::optional<DownloadProgress> {
      auto slot = table.find(id);
      if (slot == table.end()) return std::nullopt;
      return slot->second.progress;
    });
  }

  testing::TempDir dir_;
  testing::RecordingSink sink_;
  std::shared_ptr<Core> core_;
};

TEST_F(DownloadTableTest, CancelRaisesOnlyThatSlotsFlagAndReportsNothing) {
  const CancelFlag base = add_slot("base");
  const CancelFlag adapter = add_slot("adapter");
  request_download_cancel(*core_, "base");
  // Cancelling an id with no slot is accepted and creates nothing.
  request_download_cancel(*core_, "never-started");
  EXPECT_TRUE(base->load());
  EXPECT_FALSE(adapter->load());
  // A cancel only raises the flag: the stored phase stays checking and no event goes out.
  EXPECT_EQ(stored("base")->phase, DownloadPhase::kChecking);
  EXPECT_EQ(stored("never-started"), std::nullopt);
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(DownloadTableTest, SinkSendsTheEventBeforeItStoresAndKeepsTheFlag) {
  const CancelFlag flag = add_slot("base");
  flag->store(true);
  // What the table holds while the event is on its way: a snapshot taken then sees the old progress.
  std::optional<DownloadProgress> seen_during_event;
  // Replacing core_->events routes the event to this lambda instead of the recording sink, and
  // lets the test read the table while the event is being sent.
  core_->events = [&](std::string_view, const nlohmann::json&) { seen_during_event = stored("base"); };

  const DownloadProgress report = progress(DownloadPhase::kDownloading, 500);
  download_progress_sink(core_, "base")(report);
  ASSERT_TRUE(seen_during_event);
  // The slot is still in the checking phase during the event, so the store happens after the send.
  EXPECT_EQ(seen_during_event->phase, DownloadPhase::kChecking);
  EXPECT_EQ(stored("base"), report);
  // The report replaces only the progress; the flag pointer and its raised value stay as they
  // were.
  core_->downloads.with([&](DownloadTable& table) { EXPECT_EQ(table["base"].cancel, flag); });
  EXPECT_TRUE(flag->load());
}

TEST_F(DownloadTableTest, AReportWithoutASlotIsSentButNotStored) {
  // Without add_slot, the download event still goes out carrying the report's JSON, but the table
  // stays empty.
  download_progress_sink(core_, "base")(progress(DownloadPhase::kDone, 1000));
  ASSERT_EQ(sink_.names(), std::vector<std::string>{"download"});
  EXPECT_EQ(sink_.events()[0].payload, download_progress_json(progress(DownloadPhase::kDone, 1000)));
  EXPECT_EQ(stored("base"), std::nullopt);
}

}  // namespace
}  // namespace tessarin::core
