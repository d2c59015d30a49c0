/*
 * Tests the pure rules of a download: the part file's name, reading the start offset from a
 * Content-Range header, showing a header only when all its bytes are printable, the refusal and
 * free-space texts, the transfer rate, and the throttle that spaces out progress reports.
 */
#include <gtest/gtest.h>

#include <limits>

#include "models/download_rules.h"

namespace tessarin::models {
namespace {

using namespace std::chrono_literals;

TEST(DownloadRules, PartPathAppendsToTheWholeName) {
  // The suffix is added to the whole name rather than replacing the extension.
  EXPECT_EQ(part_path("/m/base.gguf"), std::filesystem::path("/m/base.gguf.part"));
}

TEST(DownloadRules, ContentRangeStart) {
  const struct {
    std::string_view header;
    std::optional<uint64_t> start;
  } cases[] = {
      {"bytes 100-199/200", 100},
      {"bytes +100-199/200", 100},
      {"bytes 0-", 0},
      {"bytes 18446744073709551615-", std::numeric_limits<uint64_t>::max()},
      {"bytes 18446744073709551616-", std::nullopt},  // overflow
      {"Bytes 100-199/200", std::nullopt},
      {"bytes  100-199/200", std::nullopt},
      {"bytes=100-199/200", std::nullopt},
      {"bytes -100", std::nullopt},
      {"bytes 1x0-", std::nullopt},
      {"bytes +-", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(content_range_start(c.header), c.start) << c.header;
}

TEST(DownloadRules, AHeaderWithAnInvisibleByteIsShownEmpty) {
  const std::string tab = "bytes\t1-2/3";
  const std::string high = "bytes 1-2/3\xC3\xA9";
  const std::string control = "bytes 1-2/3\x01";
  // A tab counts as printable and is kept. One non-ASCII byte or control byte blanks the whole
  // text, and a missing header also gives empty text.
  EXPECT_EQ(printable_header_text(&tab), tab);
  EXPECT_EQ(printable_header_text(&high), "");
  EXPECT_EQ(printable_header_text(&control), "");
  EXPECT_EQ(printable_header_text(nullptr), "");
}

// The text gives the whole amount needed and the free amount in units of 10^9 bytes with one
// decimal. Here 2,287,813,152 shows as 2.3 and 2,000,000,000 as 2.0.
TEST(DownloadRules, RefusalsAndFreeSpaceTexts) {
  FileEntry entry;
  entry.name = "Llama 3.2 3B";
  EXPECT_EQ(not_released_error(entry).message, "Llama 3.2 3B is not released yet");
  EXPECT_EQ(missing_sha256_error(entry).message, "no sha256 for Llama 3.2 3B");
  EXPECT_EQ(missing_size_error(entry).message, "no size for Llama 3.2 3B");
  // A 2,019,377,696-byte file without a part file needs it plus the 256 MiB margin.
  EXPECT_EQ(free_space_message("Base", 2'019'377'696 + kFreeSpaceMargin, 2'000'000'000),
            "Not enough free disk space: Base needs 2.3 GB more, 2.0 GB free.");
}

TEST(DownloadRules, TransferRate) {
  const struct {
    uint64_t bytes;
    std::chrono::nanoseconds elapsed;
    // Bytes per second, truncated. The elapsed time is first raised to at least 1 ms, so 1000
    // bytes in 0 ns or 1500 ns both count as 1000 per millisecond.
    uint64_t rate;
  } cases[] = {
      {2'000'000, 2s, 1'000'000},  // resumed at 1,000,000, at 3,000,000 after exactly two seconds
      {0, 2s, 0},
      {1000, 0ns, 1'000'000},      // the elapsed time counts as at least a millisecond
      {1000, 1500ns, 1'000'000},
      {10, 3s, 3},                 // truncated toward zero
      {std::numeric_limits<uint64_t>::max(), 1ms, std::numeric_limits<uint64_t>::max()},  // saturates
  };
  for (const auto& c : cases) EXPECT_EQ(transfer_rate(c.bytes, c.elapsed), c.rate) << c.bytes;
}

TEST(DownloadRules, TheFirstPieceIsReportedAndThenAtLeast250MsApart) {
  const MonoTime start{};
  ReportThrottle throttle(start);
  // The first call is always due. After that a call is due only 250 ms after the last due one:
  // after 250 ms, 499 ms is too early and 900 ms is due.
  EXPECT_TRUE(throttle.due(start));
  EXPECT_FALSE(throttle.due(start + 249ms));
  EXPECT_TRUE(throttle.due(start + 250ms));
  EXPECT_FALSE(throttle.due(start + 499ms));
  EXPECT_TRUE(throttle.due(start + 900ms));
}

}  // namespace
}  // namespace tessarin::models
