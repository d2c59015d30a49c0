// The one writer of config.json, driven through the Core the way the bridge's handlers drive it: a change
// and its text under the config lock, then the save awaited while the writer's thread writes it.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "base/async/runtime.h"
#include "core/config_file.h"
#include "core/core.h"
#include "support/process_probe.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace tessarin::core {
namespace {

namespace asio = boost::asio;
using testing::eventually;

class ConfigWriterTest : public ::testing::Test {
 protected:
  ConfigWriterTest()
      : core_(create_core({"1.2.3", dir_ / "data", dir_ / "llama", dir_.path(), sink_.sink(), runtime_.executor(),
                           runtime_.blocking_executor()})) {}

  // Counts the writes and how many run at once; the first one waits for `first_released` once it has
  // begun, so that the saves that follow pile up behind it.
  void hold_first_write(std::shared_future<void> first_released) {
    core_->config_writer->replace_write_for_testing(
        [this, first_released, path = core_->config_path](const std::string& text) {
          const int running = ++running_;
          max_running_ = std::max(max_running_.load(), running);
          if (writes_++ == 0) {
            first_started_.set_value();
            first_released.wait();
          }
          auto saved = save_config_text(path, text);
          --running_;
          return saved;
        });
  }

  // One handler's save: a change (one more thread), then the awaited write; it ends when its own state
  // is on disk.
  std::future<void> save_one_more_thread() {
    auto save = [](std::shared_ptr<Core> core) -> asio::awaitable<void> {
      const uint64_t ticket = change_config(*core, [](Config& config) { ++config.settings.threads; });
      co_await save_changed_config(core, ticket);
    };
    return asio::co_spawn(asio::make_strand(runtime_.executor()), save(core_), asio::use_future);
  }

  testing::TempDir dir_;
  testing::RecordingSink sink_;
  Runtime runtime_{4, 4};
  std::shared_ptr<Core> core_;
  std::atomic<int> writes_{0};
  std::atomic<int> running_{0};
  std::atomic<int> max_running_{0};
  std::promise<void> first_started_;
};

TEST_F(ConfigWriterTest, OverlappingSavesWriteOneAtATimeAndLeaveTheLastState) {
  std::promise<void> release;
  hold_first_write(release.get_future().share());
  auto first_started = first_started_.get_future();

  std::vector<std::future<void>> saves;
  saves.push_back(save_one_more_thread());
  first_started.wait();
  for (int i = 2; i <= 40; ++i) saves.push_back(save_one_more_thread());
  // Every later change is decided (in memory) while the first write is still held.
  ASSERT_TRUE(eventually([&] { return config_snapshot(*core_).settings.threads == 40; }));
  for (size_t i = 1; i < saves.size(); ++i) {
    EXPECT_NE(saves[i].wait_for(std::chrono::seconds(0)), std::future_status::ready) << "save " << i + 1;
  }

  release.set_value();
  for (auto& save : saves) save.get();

  EXPECT_EQ(max_running_.load(), 1);
  EXPECT_LT(writes_.load(), 40);  // what waited behind the held write went to disk as one
  const auto on_disk = read_config(testing::read_file(core_->config_path));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->settings.threads, 40u);
  EXPECT_EQ(*on_disk, config_snapshot(*core_));
}

TEST_F(ConfigWriterTest, FinishWritesAChangeWhoseSaveNobodyAwaited) {
  save_one_more_thread().get();
  static_cast<void>(change_config(*core_, [](Config& config) { config.settings.threads = 9; }));
  EXPECT_EQ(read_config(testing::read_file(core_->config_path)).value().settings.threads, 1u);

  core_->config_writer->finish();
  EXPECT_EQ(read_config(testing::read_file(core_->config_path)).value().settings.threads, 9u);
}

// Downloads and hashes hold the blocking pool's threads for minutes; a save, and the exit's finish(), must
// not queue behind them.
TEST_F(ConfigWriterTest, SavesDoNotWaitForLongJobsOnTheBlockingPool) {
  std::promise<void> jobs_may_end;
  std::shared_future<void> end = jobs_may_end.get_future().share();
  std::atomic<int> held{0};
  for (int i = 0; i < 4; ++i) {
    asio::post(runtime_.blocking_executor(), [&held, end] {
      ++held;
      end.wait();
    });
  }
  ASSERT_TRUE(eventually([&] { return held.load() == 4; }));

  std::future<void> save = save_one_more_thread();
  const bool saved = save.wait_for(testing::kPatience) == std::future_status::ready;
  static_cast<void>(change_config(*core_, [](Config& config) { config.settings.threads = 9; }));
  std::future<void> finished = std::async(std::launch::async, [&] { core_->config_writer->finish(); });
  const bool finished_in_time = finished.wait_for(testing::kPatience) == std::future_status::ready;
  jobs_may_end.set_value();

  EXPECT_TRUE(saved) << "the save waited for the blocking pool";
  EXPECT_TRUE(finished_in_time) << "finish() waited for the blocking pool";
  EXPECT_EQ(read_config(testing::read_file(core_->config_path)).value().settings.threads, 9u);
}

}  // namespace
}  // namespace tessarin::core
