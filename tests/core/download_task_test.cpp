// The download task around the transfer: cancel (while bytes arrive, while the server is silent, while
// verifying), the bound on silence, a slot removed meanwhile, the model server restart, and a redirect
// over HTTPS.
#include <gtest/gtest.h>

#include <atomic>

#include "models/download_support.h"
#include "models/marker.h"

namespace tessarin::models {
namespace {

using namespace std::chrono_literals;
using models::DownloadPhase;
using testing::HttpsTestServer;
using testing::read_file;
using testing::write_file;

// The members used below (cancel_, on_report_, server_, options_, download(), reports(), slot(),
// part()) come from DownloadFixture.
class DownloadTaskTest : public DownloadFixture, public ::testing::Test {
 protected:
  // Raises the cancel flag at the first report that matches.
  void cancel_at(std::function<bool(const nlohmann::json&)> when) {
    // on_report_ runs for each report, so raising cancel_ here stops the transfer at a chosen
    // point; later matching reports just raise it again.
    on_report_ = [this, when = std::move(when)](const nlohmann::json& report) {
      if (when(report)) cancel_->store(true);
    };
  }
};

TEST_F(DownloadTaskTest, CancelWhileBytesArriveKeepsThePartFileAndTheLastReportedCount) {
  // 8 << 20 is 8 MiB, so the transfer is still running when the first report with a nonzero count
  // arrives.
  const std::string content = model_bytes(8 << 20);
  serve(content);
  cancel_at([](const nlohmann::json& report) { return report["downloaded"] > 0; });
  download(entry_for(content));

  const auto all = reports();
  const auto last = final_report();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(last.phase, DownloadPhase::kCancelled);
  EXPECT_EQ(last.error, std::nullopt);
  // The cancelled report repeats the count of the report before it, the last one sent while bytes
  // were arriving.
  EXPECT_EQ(last.downloaded, all[all.size() - 2].downloaded);
  EXPECT_EQ(slot()->phase, DownloadPhase::kCancelled);
  // The slot records an error text even though the final report's error is null.
  EXPECT_EQ(slot()->error, "download cancelled");
  const std::string kept = read_file(part());
  // The part file may hold bytes that arrived after that report, but never the whole content, and
  // what it holds is a prefix of the content.
  EXPECT_GE(kept.size(), last.downloaded);
  EXPECT_LT(kept.size(), content.size());
  EXPECT_EQ(kept, content.substr(0, kept.size()));
}

TEST_F(DownloadTaskTest, CancelReachesATransferThatReceivesNothing) {
  const std::string content = model_bytes(300 * 1024);
  HttpsTestServer::Response stalled;
  stalled.body = content;
  // The server sends the first 1000 bytes of the body and then nothing more.
  stalled.stall_after = 1000;
  server_.respond("/model.gguf", stalled);
  cancel_at([](const nlohmann::json& report) { return report["downloaded"] == 1000; });
  download(entry_for(content));  // without the timer this would wait for the server forever

  EXPECT_EQ(final_report().phase, DownloadPhase::kCancelled);
  EXPECT_EQ(slot()->error, "download cancelled");
  // Exactly the 1000 bytes that arrived are kept in the part file.
  EXPECT_EQ(read_file(part()), content.substr(0, 1000));
}

TEST_F(DownloadTaskTest, ASilentServerEndsTheDownloadResumably) {
  const std::string content = model_bytes(300 * 1024);
  // Long enough that a loaded machine's TLS handshake is not taken for the stall.
  options_.fetch.timings.stall_limit = 500ms;
  // The limit appears in the message in seconds, so 500ms is written as 0.5.
  const std::string message = "the server sent nothing for 0.5 seconds; the download can be resumed";

  HttpsTestServer::Response after_some_bytes;
  after_some_bytes.body = content;
  after_some_bytes.stall_after = 1000;
  server_.respond("/model.gguf", after_some_bytes);
  download(entry_for(content));
  EXPECT_EQ(final_report().error, message);
  EXPECT_EQ(slot()->phase, DownloadPhase::kError);
  EXPECT_EQ(read_file(part()), content.substr(0, 1000));

  // Second attempt: a server that never answers ends the same way, and the earlier 1000-byte part
  // file is left as it was.
  HttpsTestServer::Response no_answer;
  no_answer.stall = true;
  server_.respond("/model.gguf", no_answer);
  download(entry_for(content));
  EXPECT_EQ(final_report().error, message);
  EXPECT_EQ(read_file(part()), content.substr(0, 1000));
}

TEST_F(DownloadTaskTest, CancelWhileVerifyingHasNoEffect) {
  const std::string content = model_bytes(300 * 1024);
  serve(content);
  // The flag is raised at the verifying report, yet the task still finishes as done.
  cancel_at([](const nlohmann::json& report) { return report["phase"] == "verifying"; });
  download(entry_for(content));
  EXPECT_EQ(final_report().phase, DownloadPhase::kDone);
  EXPECT_EQ(slot()->phase, DownloadPhase::kDone);
  EXPECT_EQ(read_file(final_path()), content);
}

TEST_F(DownloadTaskTest, ASlotRemovedMeanwhileIsNotCreatedAgain) {
  const std::string content = model_bytes(300 * 1024);
  serve(content);
  // Each report erases the "base" slot. Later reports must not insert it again, so the slot is
  // absent at the end even though the download completes.
  on_report_ = [this](const nlohmann::json&) {
    core_->downloads.with([](core::DownloadTable& table) { table.erase("base"); });
  };
  download(entry_for(content));
  EXPECT_EQ(final_report().phase, DownloadPhase::kDone);
  EXPECT_EQ(slot(), std::nullopt);
}

TEST_F(DownloadTaskTest, ASuccessRestartsTheModelServerOnlyWithTheLicenceAndAVerifiedBase) {
  const std::string base = model_bytes(200 * 1024, 1);
  const std::string adapter = model_bytes(100 * 1024, 2);
  serve(base, "/base.gguf");
  serve(adapter, "/adapter.gguf");
  FileEntry base_entry = entry_for(base, "/base.gguf");
  FileEntry adapter_entry = entry_for(adapter, "/adapter.gguf");
  adapter_entry.id = "adapter-1.1";
  adapter_entry.file = "adapter.gguf";
  core_->manifest.with([&](Manifest& manifest) { manifest.files = {base_entry, adapter_entry}; });
  // Counts calls to the start_server hook, which replaces the real model server restart.
  int starts = 0;
  options_.start_server = [&starts](std::shared_ptr<core::Core>) -> boost::asio::awaitable<void> {
    ++starts;
    co_return;
  };

  download(adapter_entry);  // licence not accepted, base missing
  EXPECT_EQ(starts, 0);
  download(base_entry);     // base verified now, licence still not accepted
  EXPECT_EQ(starts, 0);
  // Accepting the licence is done through a config update.
  core::update_config(*core_, [](core::Config& config) { config.license_accepted = 1'700'000'000; });
  download(adapter_entry);  // already verified: done at once, and still a restart
  // A single report means the task found the file already verified and did not fetch it again.
  EXPECT_EQ(reports().size(), 1u);
  EXPECT_EQ(starts, 1);
  std::filesystem::remove(final_path());  // the base is gone: an adapter update starts nothing
  std::filesystem::remove(models_dir() / "adapter.gguf");
  // With the base missing, downloading the adapter leaves the count at 1; fetching the base again
  // brings it to 2.
  download(adapter_entry);
  EXPECT_EQ(starts, 1);
  download(base_entry);
  EXPECT_EQ(starts, 2);
}

class HttpsDownloadTest : public DownloadFixture, public ::testing::Test {
 protected:
  // The same fixture, with the test server speaking HTTPS.
  HttpsDownloadTest() : DownloadFixture(HttpsTestServer::Scheme::kHttps) {}
};

TEST_F(HttpsDownloadTest, ARedirectIsFollowedWithTheRangeKept) {
  const std::string content = model_bytes(300 * 1024);
  // A 5000-byte part file is already present, so the request asks only for the rest.
  write_file(part(), content.substr(0, 5000));
  serve(content);
  HttpsTestServer::Response moved;
  moved.status = 302;
  // The old path answers 302 with a Location pointing at the real file on the same server.
  moved.headers.emplace_back("Location", server_.url("/model.gguf"));
  server_.respond("/old.gguf", moved);
  download(entry_for(content, "/old.gguf"));

  EXPECT_EQ(final_report().phase, DownloadPhase::kDone);
  EXPECT_EQ(read_file(final_path()), content);
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/old.gguf");
  EXPECT_EQ(seen[1].target, "/model.gguf");
  // Both requests reach the server, and the redirected one still carries the Range built from the
  // part file.
  EXPECT_EQ(seen[1].header("Range"), "bytes=5000-");
}

}  // namespace
}  // namespace tessarin::models
