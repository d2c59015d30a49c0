/*
 * Runs whole downloads against the local server through DownloadFixture. Each test checks the
 * stream of events, the files left in the models folder, the marker and the requests the server
 * saw. The cases cover a fresh download and resuming after an early end. They also cover a server
 * that ignores Range, a file already verified in place, and a complete part file. The rest are an
 * oversized part file, too little free space, and digests in upper case or that do not match.
 */
#include <gtest/gtest.h>

#include <optional>

#include "models/download_rules.h"
#include "models/download_support.h"
#include "models/marker.h"

namespace tessarin::models {
namespace {

using models::DownloadPhase;
using testing::HttpsTestServer;
using testing::read_file;
using testing::write_file;

// 614,400 bytes, the total that the early-end message quotes.
constexpr size_t kFileSize = 600 * 1024;  // a few receive pieces

class DownloadTest : public DownloadFixture, public ::testing::Test {
 protected:
  std::string content_ = model_bytes(kFileSize);
};

TEST_F(DownloadTest, AFreshDownloadEndsInPlaceWithItsMarker) {
  serve(content_);
  download(entry_for(content_));

  const auto all = reports();
  // At least four reports: the start, the first piece, verifying and the final one.
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all.front().phase, DownloadPhase::kDownloading);
  EXPECT_EQ(all.front().downloaded, 0u);
  // The first report comes before any data, with zero bytes, zero rate and the full total.
  EXPECT_EQ(all.front().bytes_per_sec, 0u);
  EXPECT_EQ(all.front().total, kFileSize);
  EXPECT_EQ(all[1].phase, DownloadPhase::kDownloading);  // the first piece, at once
  EXPECT_GT(all[1].downloaded, 0u);
  // The report just before the final one is verifying, with every byte counted.
  EXPECT_EQ(all[all.size() - 2].phase, DownloadPhase::kVerifying);
  EXPECT_EQ(all[all.size() - 2].downloaded, kFileSize);
  const auto last = final_report();
  EXPECT_EQ(last.phase, DownloadPhase::kDone);
  EXPECT_EQ(last.downloaded, kFileSize);
  EXPECT_EQ(last.error, std::nullopt);

  EXPECT_EQ(read_file(final_path()), content_);
  EXPECT_FALSE(std::filesystem::exists(part()));
  // The marker holds the lowercase digest, the size, and the final file's modification time in
  // seconds.
  EXPECT_EQ(parse_marker(read_file(marker_path(final_path()))).value(),
            (Marker{sha256_hex(content_), kFileSize, file_mtime_secs(final_path())}));
  EXPECT_EQ(slot()->phase, DownloadPhase::kDone);
  EXPECT_EQ(slot()->error, std::nullopt);

  const auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  // A fresh start sends no Range and no Accept-Encoding. The User-Agent carries the version passed
  // to create_core.
  EXPECT_EQ(seen[0].header("Range"), "");
  EXPECT_EQ(seen[0].header("Accept-Encoding"), "");
  EXPECT_EQ(seen[0].header("User-Agent"), "Tessarin-Desktop/1.0.0");
}

TEST_F(DownloadTest, AnEarlyEndIsResumedWithARangeRequestForTheRest) {
  HttpsTestServer::Response cut;
  cut.body = content_;
  cut.declare_length = false;
  // With no declared length, the connection drops after 200,000 bytes, which stay in the part
  // file.
  cut.cut_after = 200'000;
  server_.respond("/model.gguf", cut);
  download(entry_for(content_));
  EXPECT_EQ(final_report().error, "the download ended early (200000 of 614400 bytes); it can be resumed");
  EXPECT_EQ(slot()->phase, DownloadPhase::kError);
  EXPECT_EQ(slot()->error, "the download ended early (200000 of 614400 bytes); it can be resumed");
  EXPECT_EQ(read_file(part()), content_.substr(0, 200'000));

  serve(content_);
  download(entry_for(content_));
  // The second run's first report already counts the 200,000 bytes on disk.
  EXPECT_EQ(reports().front().downloaded, 200'000u);
  EXPECT_EQ(final_report().phase, DownloadPhase::kDone);
  EXPECT_EQ(read_file(final_path()), content_);
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].header("Range"), "bytes=200000-");
}

TEST_F(DownloadTest, AServerThatIgnoresRangeStartsThePartFileOver) {
  write_file(part(), content_.substr(0, 1000));
  HttpsTestServer::Response whole;
  whole.body = content_;  // serve_ranges off: 200 with everything
  server_.respond("/model.gguf", whole);
  download(entry_for(content_));
  EXPECT_EQ(requests().at(0).header("Range"), "bytes=1000-");
  // A Range is asked for, but the 200 reply restarts the count at 0. The final file is the content
  // alone, not 1000 bytes followed by the whole file.
  EXPECT_EQ(reports().front().downloaded, 0u);
  EXPECT_EQ(final_report().phase, DownloadPhase::kDone);
  EXPECT_EQ(read_file(final_path()), content_);
}

TEST_F(DownloadTest, AFileAlreadyVerifiedIsDoneAtOnceWithoutARequest) {
  write_file(final_path(), content_);
  const FileEntry entry = entry_for(content_);
  // The marker matches the file's current digest, size and modification time.
  ASSERT_TRUE(write_marker_file(marker_path(final_path()), {*entry.sha256, kFileSize, file_mtime_secs(final_path())}));
  write_file(part(), "stale");
  download(entry);
  // Only one report, done, with no checking, downloading or verifying reports before it.
  ASSERT_EQ(reports().size(), 1u);
  const auto last = final_report();
  EXPECT_EQ(last.phase, DownloadPhase::kDone);
  EXPECT_EQ(last.downloaded, kFileSize);
  EXPECT_EQ(last.total, kFileSize);
  EXPECT_TRUE(requests().empty());
  // The stale part file is left untouched.
  EXPECT_EQ(read_file(part()), "stale");
}

TEST_F(DownloadTest, ACompletePartFileIsVerifiedWithoutARequestOnceTheMarginIsFree) {
  write_file(part(), content_);
  // One byte short of the 256 MiB margin. A complete part file still needs the margin free, and
  // both 268,435,456 and 268,435,455 show as 0.3 GB.
  std::optional<uint64_t> free = kFreeSpaceMargin - 1;
  options_.fetch.free_space = [&free](const std::filesystem::path&) { return free; };
  download(entry_for(content_));
  EXPECT_EQ(final_report().error, "Not enough free disk space: Base model needs 0.3 GB more, 0.3 GB free.");
  EXPECT_EQ(read_file(part()), content_);

  free = kFreeSpaceMargin;
  download(entry_for(content_));
  // With exactly the margin free, the complete part file goes straight to verifying.
  EXPECT_EQ(reports().front().phase, DownloadPhase::kVerifying);
  EXPECT_EQ(final_report().phase, DownloadPhase::kDone);
  EXPECT_TRUE(requests().empty());
}

TEST_F(DownloadTest, APartFileLongerThanTheFileIsDeletedAndTheDownloadStartsFromZero) {
  // A part file longer than the listed size cannot be the start of the file, so it is dropped and
  // no Range is sent.
  write_file(part(), content_ + "extra");
  serve(content_);
  download(entry_for(content_));
  EXPECT_EQ(final_report().phase, DownloadPhase::kDone);
  EXPECT_EQ(requests().at(0).header("Range"), "");
  EXPECT_EQ(read_file(final_path()), content_);
}

TEST_F(DownloadTest, TooLittleFreeSpaceFailsBeforeAnyRequest) {
  FileEntry entry = entry_for(content_);
  // With no part file the download needs its size plus the margin, 2,287,813,152 bytes, shown as
  // 2.3 GB.
  entry.size = 2'019'377'696;
  options_.fetch.free_space = [](const std::filesystem::path&) { return std::optional<uint64_t>(2'000'000'000); };
  download(entry);
  const auto last = final_report();
  EXPECT_EQ(last.phase, DownloadPhase::kError);
  EXPECT_EQ(last.error, "Not enough free disk space: Base model needs 2.3 GB more, 2.0 GB free.");
  EXPECT_EQ(slot()->error, last.error);
  EXPECT_TRUE(requests().empty());
}

TEST_F(DownloadTest, AnUpperCaseDigestIsAcceptedAndTheMarkerKeepsItLowered) {
  serve(content_);
  FileEntry entry = entry_for(content_);
  for (char& c : *entry.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  download(entry);
  EXPECT_EQ(final_report().phase, DownloadPhase::kDone);
  // The marker stores the digest in lowercase, even though the list gave it in upper case.
  EXPECT_EQ(parse_marker(read_file(marker_path(final_path())))->sha256, sha256_hex(content_));
}

TEST_F(DownloadTest, ADigestMismatchReportsTheErrorAndDeletesThePartFile) {
  serve(content_);
  FileEntry entry = entry_for(content_);
  // 64 capital A's. The message shows the expected digest in lowercase.
  entry.sha256 = std::string(64, 'A');
  download(entry);
  const std::string message = "SHA-256 mismatch for Base model (expected " + std::string(64, 'a') + ", got " +
                              sha256_hex(content_) + "); the file was deleted";
  EXPECT_EQ(final_report().error, message);
  EXPECT_EQ(slot()->phase, DownloadPhase::kError);
  EXPECT_EQ(slot()->error, message);
  EXPECT_FALSE(std::filesystem::exists(part()));
  // After a mismatch neither the part file nor a final file remains.
  EXPECT_FALSE(std::filesystem::exists(final_path()));
}

}  // namespace
}  // namespace tessarin::models
