// Every way a download can fail against the local server: the message, what becomes of the part file,
// one final "download" event and the slot.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <optional>

#include "models/download_support.h"
#include "models/marker.h"
#include "models/part_file.h"

namespace tessarin::models {
namespace {

using models::DownloadPhase;
using testing::HttpsTestServer;
using testing::read_file;
using testing::write_file;

// 300 KiB is 307,200 bytes. This is the total that kRest ends with and that the cut-short messages
// quote.
constexpr size_t kSize = 300 * 1024;
// The part file holds bytes 0 to 999, so each resume asks for bytes=1000- and a correct 206 reply
// starts at byte 1000.
constexpr size_t kPartBytes = 1000;

// One row of the table: how the server answers and what the download must leave behind. A null
// response registers nothing for the path. The rows that fail before any request use this.
struct FailureCase {
  const char* name;
  bool has_part;                              // kPartBytes good bytes on disk before the request
  std::function<HttpsTestServer::Response(const std::string& content)> response;
  std::string message;                        // "{size}" stands for the whole size
  std::optional<size_t> part_after;           // its length afterwards; nothing: deleted
  std::function<void(FileEntry&)> change_entry = nullptr;
};

// The body is always the true rest after byte 1000, so only the Content-Range header decides
// whether the reply is accepted. nullopt leaves the header out.
HttpsTestServer::Response partial(const std::string& content, std::optional<std::string> content_range) {
  HttpsTestServer::Response response;
  response.status = 206;
  response.body = content.substr(kPartBytes);
  if (content_range) response.headers.emplace_back("Content-Range", *content_range);
  return response;
}

// The message repeats the header as the server sent it, and is empty when there is none.
std::string wrong_offset(const std::string& shown) {
  return "the server resumed at the wrong offset (" + shown + "); the partial file was removed, try again";
}

// Each Content-Range ends with the last byte, 307199, and the total, 307200. The rows differ only
// in the start they claim.
const std::string kRest = "-307199/307200";

// Rows that fail a resume expect the part file deleted (nullopt). HTTP errors and failures before
// any request keep the 1000 bytes. Cut connections keep the 100,000 bytes that arrived.
const FailureCase kCases[] = {
    {"CapitalBytesInContentRange", true,
     [](const std::string& c) { return partial(c, "Bytes 1000" + kRest); }, wrong_offset("Bytes 1000" + kRest),
     std::nullopt},
    {"NoContentRange", true, [](const std::string& c) { return partial(c, std::nullopt); }, wrong_offset(""),
     std::nullopt},
    {"ResumedOneByteEarly", true, [](const std::string& c) { return partial(c, "bytes 999" + kRest); },
     wrong_offset("bytes 999" + kRest), std::nullopt},
    {"RangeNotSatisfiableWithoutARangeHeader", false,
     [](const std::string&) {
       HttpsTestServer::Response response;
       // has_part is false, so no Range header is sent. A 416 is still read as a failed resume and
       // leaves no part file.
       response.status = 416;
       return response;
     },
     "the server could not resume this download; the partial file was removed, try again", std::nullopt},
    {"NotFound", true,
     [](const std::string&) {
       HttpsTestServer::Response response;
       response.status = 404;
       response.body = "gone";
       return response;
     },
     "download failed: HTTP 404 Not Found", kPartBytes},
    {"UnknownStatus", true,
     [](const std::string&) {
       HttpsTestServer::Response response;
       response.status = 599;
       return response;
     },
     "download failed: HTTP 599 <unknown status code>", kPartBytes},
    {"OneByteTooMany", false,
     [](const std::string& c) {
       HttpsTestServer::Response response;
       // One byte past the listed size. The whole part file is removed rather than kept for a
       // resume.
       response.body = c + "x";
       return response;
     },
     "the server sent more data than the manifest size; the file was removed", std::nullopt},
    {"CutWithContentLength", false,
     [](const std::string& c) {
       HttpsTestServer::Response response;
       response.body = c;
       // Content-Length is declared for the whole file, but the connection drops after 100,000
       // bytes. The received bytes stay on disk for a resume.
       response.cut_after = 100'000;
       return response;
     },
     "the connection was interrupted (the download can be resumed)", 100'000},
    {"CutWithoutContentLength", false,
     [](const std::string& c) {
       HttpsTestServer::Response response;
       response.body = c;
       // Without a length header the early end is found only by counting against the list size:
       // 100000 of 307200.
       response.declare_length = false;
       response.cut_after = 100'000;
       return response;
     },
     "the download ended early (100000 of 307200 bytes); it can be resumed", 100'000},
    {"Unreachable", true, nullptr, "could not reach http://127.0.0.1:1/model.gguf", kPartBytes,
     [](FileEntry& entry) { entry.url = "http://127.0.0.1:1/model.gguf"; }},
    {"NotReleased", true, nullptr, "Base model is not released yet", kPartBytes,
     [](FileEntry& entry) { entry.url.reset(); }},
    {"WithoutSize", true, nullptr, "no size for Base model", kPartBytes, [](FileEntry& entry) { entry.size.reset(); }},
};

class DownloadFailureTest : public DownloadFixture, public ::testing::TestWithParam<FailureCase> {};

TEST_P(DownloadFailureTest, FailsWithItsMessageAndOneFinalEvent) {
  const FailureCase& c = GetParam();
  const std::string content = model_bytes(kSize);
  // The same first 1000 bytes that the server's content starts with, so a resume would continue
  // them exactly.
  if (c.has_part) write_file(part(), content.substr(0, kPartBytes));
  if (c.response) server_.respond("/model.gguf", c.response(content));
  FileEntry entry = entry_for(content);
  // Rows that fail before any request change the list entry instead: a closed loopback port, no
  // URL, or no size.
  if (c.change_entry) c.change_entry(entry);

  download(entry);
  const auto last = final_report();
  EXPECT_EQ(last.phase, DownloadPhase::kError);
  EXPECT_EQ(last.error, c.message);
  // The download table's slot ends in the same phase with the same message as the final event.
  EXPECT_EQ(slot()->phase, DownloadPhase::kError);
  EXPECT_EQ(slot()->error, c.message);
  if (c.part_after) {
    EXPECT_EQ(read_file(part()), content.substr(0, *c.part_after));
  } else {
    EXPECT_FALSE(std::filesystem::exists(part()));
  }
  // No failure may leave a file at the final name.
  EXPECT_FALSE(std::filesystem::exists(final_path()));
  // Only for rows with a server reply and a part file: exactly one request, resuming at byte 1000,
  // with no retry after the failure.
  if (c.response && c.has_part) {
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].header("Range"), "bytes=1000-");
  }
}

// Each instantiated test is named after its row, such as .../NotFound.
INSTANTIATE_TEST_SUITE_P(Downloads, DownloadFailureTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tessarin::models

namespace tessarin::models {
namespace {

class DownloadDiskFailureTest : public DownloadFixture, public ::testing::Test {};

// Tests run as root, so a folder stands where a file must go.
TEST_F(DownloadDiskFailureTest, APartFileThatCannotBeOpenedFailsWithTheSystemsText) {
  const std::string content = model_bytes(300 * 1024);
  serve(content);
  // A folder with a child stands at the part path, so opening the part fails with EISDIR and the
  // folder cannot be removed in its place.
  std::filesystem::create_directories(part() / "in-the-way");
  download(entry_for(content));
  EXPECT_EQ(final_report().error, "Is a directory (os error 21)");
  EXPECT_EQ(slot()->error, "Is a directory (os error 21)");
  // The obstruction is left as it was.
  EXPECT_TRUE(std::filesystem::is_directory(part() / "in-the-way"));
}

TEST_F(DownloadDiskFailureTest, ARenameThatFailsKeepsTheCompletePartFile) {
  const std::string content = model_bytes(300 * 1024);
  serve(content);
  // A non-empty folder at the final name makes the rename fail after every byte has arrived. The
  // complete part file stays for the next attempt.
  std::filesystem::create_directories(final_path() / "in-the-way");
  download(entry_for(content));
  EXPECT_EQ(final_report().phase, DownloadPhase::kError);
  EXPECT_EQ(slot()->phase, DownloadPhase::kError);
  EXPECT_EQ(read_file(part()), content);
  // With no final file in place, no marker is written for it.
  EXPECT_FALSE(std::filesystem::exists(marker_path(final_path())));
}

TEST_F(DownloadDiskFailureTest, AMarkerThatCannotBeWrittenLeavesTheFileInPlaceUnproven) {
  const std::string content = model_bytes(300 * 1024);
  serve(content);
  // The marker path is blocked, so the final file is renamed into place but its marker cannot be
  // written.
  std::filesystem::create_directories(marker_path(final_path()) / "in-the-way");
  const FileEntry entry = entry_for(content);
  download(entry);
  EXPECT_EQ(final_report().error, "Is a directory (os error 21)");
  EXPECT_EQ(read_file(final_path()), content);
  // Without a marker the file does not count as verified, even though its bytes are right.
  EXPECT_FALSE(is_verified(models_dir(), entry));
}

// A disk that fills up in the middle of a write and then gets space back, made real with the file size
// limit: the kernel takes the write up to the limit and refuses the rest. The part file must then hold
// the received bytes in order, each once, so that a resume continues them.
TEST_F(DownloadDiskFailureTest, AWriteCutShortByAFullDiskLeavesEveryByteOnceAndResumes) {
  const std::string content = model_bytes(300 * 1024);
  std::filesystem::create_directories(models_dir());
  // Append mode, so bytes written through this file add to any already on disk.
  auto opened = PartFile::open(part(), PartFile::Mode::kAppend);
  ASSERT_TRUE(opened) << opened.error().message;
  std::optional<PartFile> file(std::move(*opened));
  ASSERT_TRUE(file->write(std::string_view(content).substr(0, 1000)));  // waits in memory: less than a block

  struct rlimit unlimited {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  struct rlimit full = unlimited;
  full.rlim_cur = 6000;
  const auto ignored = ::signal(SIGXFSZ, SIG_IGN);
  // The soft file-size limit drops to 6000 bytes. SIGXFSZ is ignored so that going past the limit
  // makes the write fail with EFBIG instead of ending the process.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  // 9000 bytes on top of the 1000 held in memory. The kernel accepts them up to byte 6000 and
  // refuses the rest.
  const auto cut = file->write(std::string_view(content).substr(1000, 9000));
  // The limit is restored before any assertion, because an ASSERT that fails returns at once and
  // would leave the limit low.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
  ::signal(SIGXFSZ, ignored);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, "File too large (os error 27)");
  // Exactly the limit reached the disk.
  EXPECT_EQ(std::filesystem::file_size(part()), 6000u);

  file.reset();  // closes, writing what it kept in memory now that there is room
  // All 10,000 bytes in order: the 6000 on disk plus the 4000 the failed write kept, none written
  // twice.
  EXPECT_EQ(read_file(part()), content.substr(0, 10'000));

  serve(content);
  const FileEntry entry = entry_for(content);
  download(entry);
  EXPECT_EQ(final_report().phase, DownloadPhase::kDone) << final_report().error.value_or("");
  ASSERT_EQ(requests().size(), 1u);
  // The resume starts at 10,000, the length now on disk.
  EXPECT_EQ(requests()[0].header("Range"), "bytes=10000-");
  EXPECT_EQ(read_file(final_path()), content);
}

}  // namespace
}  // namespace tessarin::models
