/*
 * Tests the verification marker kept beside a model file: its compact JSON form and strict
 * reading, the path it is stored at, the whole-second modification time it records, and
 * is_verified. The fixture writes a marker, then the cases change one field of the entry or of the
 * marker at a time. They expect a file to count as verified only when the marker's digest, size
 * and time agree with the list entry and with the file on disk.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "base/hash.h"
#include "models/marker.h"
#include "support/temp_dir.h"

namespace tessarin::models {
namespace {

TEST(MarkerTest, IsWrittenCompactInFieldOrderAndReadBack) {
  // The aggregate order is digest, size, mtime, the same order the written text uses.
  const Marker marker{std::string(64, 'e'), 2019377696, 1700000000};
  const std::string text = write_marker_json(marker);
  EXPECT_EQ(text, R"({"sha256":")" + std::string(64, 'e') + R"(","size":2019377696,"mtime":1700000000})");
  EXPECT_EQ(parse_marker(text), marker);
  // Reading ignores key order and unknown keys.
  EXPECT_EQ(parse_marker(R"({"mtime":3,"other":[1],"size":2,"sha256":"x"})"), (Marker{"x", 2, 3}));
}

TEST(MarkerTest, RefusesWhatIsNotExactlyAMarker) {
  // Each text breaks one rule: all three keys exactly once, a string digest, and non-negative
  // integers for size and mtime; empty text and a JSON array are refused too.
  for (const std::string text : {
           R"({"sha256":"x","size":2})",                          // a key missing
           R"({"sha256":"x","size":2,"mtime":3,"size":2})",       // a key twice
           R"({"sha256":"x","size":"2","mtime":3})",              // a string for size
           R"({"sha256":"x","size":-2,"mtime":3})",               // negative
           R"({"sha256":"x","size":2,"mtime":3.5})",              // fraction
           R"({"sha256":1,"size":2,"mtime":3})",                  // digest not a string
           R"({"sha256":"x","size":2,"mt)",                       // half written
           R"(["x",2,3])",
           "",
       }) {
    EXPECT_FALSE(parse_marker(text)) << text;
  }
}

TEST(MarkerTest, PathAppendsToTheWholeName) {
  // The suffix is added after the full name, .gguf included, instead of replacing the extension.
  EXPECT_EQ(marker_path("/m/llama-vexil-1.1-lora.gguf"), "/m/llama-vexil-1.1-lora.gguf.verified");
}

// File times use their own clock, so a duration since the system clock's epoch is converted
// through file_clock::from_sys.
std::filesystem::file_time_type file_time_at(std::chrono::system_clock::duration since_1970) {
  return std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(since_1970));
}

TEST(FileMtimeSecsTest, RoundsDownAndIsZeroWhenUnknownOrBefore1970) {
  testing::TempDir dir;
  const auto file = dir / "f.gguf";
  testing::write_file(file, "x");
  // 1,700,000,000,900 ms must read back as 1,700,000,000 seconds: the 900 ms are dropped.
  std::filesystem::last_write_time(file, file_time_at(std::chrono::milliseconds(1'700'000'000'900)));
  EXPECT_EQ(file_mtime_secs(file), 1'700'000'000u);
  // A time ten seconds before 1970 reads as 0, the same value as a missing file.
  std::filesystem::last_write_time(file, file_time_at(-std::chrono::seconds(10)));
  EXPECT_EQ(file_mtime_secs(file), 0u);
  EXPECT_EQ(file_mtime_secs(dir / "missing.gguf"), 0u);
}

// A verified file in a temp models folder; each case changes one thing and says whether it still counts.
class IsVerifiedTest : public ::testing::Test {
 protected:
  // The entry and the marker both match the file's real digest, size and mtime, so the unchanged
  // case verifies.
  void SetUp() override {
    testing::write_file(file(), kContent);
    entry_.id = "base";
    entry_.file = "m.gguf";
    entry_.url = "https://h/m.gguf";
    entry_.sha256 = sha256_hex(kContent);
    entry_.size = kContent.size();
    marker_ = Marker{sha256_hex(kContent), kContent.size(), file_mtime_secs(file())};
  }

  std::filesystem::path file() const { return dir_ / "m.gguf"; }
  // Writes the marker text to its path, then asks is_verified about entry_, which is why the cases
  // swap their changed entry into entry_.
  bool verified_with(const Marker& marker) {
    testing::write_file(marker_path(file()), write_marker_json(marker));
    return is_verified(dir_.path(), entry_);
  }

  static inline const std::string kContent = "model bytes";
  testing::TempDir dir_;
  FileEntry entry_;
  Marker marker_;
};

TEST_F(IsVerifiedTest, HoldsOnlyWhileTheMarkerMatchesTheEntryAndTheFile) {
  struct Case {
    const char* name;
    std::function<void(FileEntry&, Marker&)> change;
    bool verified;
  };
  // Upper-casing the list's digest still verifies, but upper-casing the marker's does not; the
  // mtime must match to the second in both directions; the file's real size counts even when
  // marker and list agree; and an entry without a digest or a size never verifies.
  const Case cases[] = {
      {"unchanged", [](FileEntry&, Marker&) {}, true},
      {"upper-case digest in the list", [](FileEntry& e, Marker&) {
         for (char& c : *e.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }, true},
      {"upper-case digest in the marker", [](FileEntry&, Marker& m) {
         for (char& c : m.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }, false},
      {"mtime one second later", [](FileEntry&, Marker& m) { m.mtime += 1; }, false},
      {"mtime one second earlier", [](FileEntry&, Marker& m) { m.mtime -= 1; }, false},
      {"marker size differs", [](FileEntry&, Marker& m) { m.size += 1; }, false},
      {"file size differs from the list, marker agrees with the list",
       [](FileEntry& e, Marker& m) { e.size = *e.size + 1; m.size = *e.size; }, false},
      {"other digest", [](FileEntry&, Marker& m) { m.sha256 = std::string(64, '0'); }, false},
      {"no digest in the list", [](FileEntry& e, Marker&) { e.sha256.reset(); }, false},
      {"no size in the list", [](FileEntry& e, Marker&) { e.size.reset(); }, false},
  };
  for (const Case& c : cases) {
    FileEntry entry = entry_;
    Marker marker = marker_;
    c.change(entry, marker);
    // Swapping in, then back, restores entry_ for the next case.
    std::swap(entry, entry_);
    EXPECT_EQ(verified_with(marker), c.verified) << c.name;
    std::swap(entry, entry_);
  }
}

TEST_F(IsVerifiedTest, AFileChangedAfterItsMarkerIsNoLongerVerified) {
  ASSERT_TRUE(verified_with(marker_));
  // Moving the file's time five seconds later without rewriting the marker stands for a change
  // made after verification.
  std::filesystem::last_write_time(file(), std::filesystem::last_write_time(file()) + std::chrono::seconds(5));
  EXPECT_FALSE(is_verified(dir_.path(), entry_));
}

TEST_F(IsVerifiedTest, AMissingOrUnreadableMarkerOrFileIsNotVerified) {
  EXPECT_FALSE(is_verified(dir_.path(), entry_));  // no marker yet
  // The first 20 characters of the marker text do not form a complete marker.
  testing::write_file(marker_path(file()), write_marker_json(marker_).substr(0, 20));
  EXPECT_FALSE(is_verified(dir_.path(), entry_));  // half written
  std::filesystem::remove(marker_path(file()));
  std::filesystem::create_directory(marker_path(file()));
  EXPECT_FALSE(is_verified(dir_.path(), entry_));  // a folder where the marker should be
  std::filesystem::remove(marker_path(file()));
  ASSERT_TRUE(verified_with(marker_));
  std::filesystem::remove(file());
  EXPECT_FALSE(is_verified(dir_.path(), entry_));
  EXPECT_FALSE(is_verified(dir_ / "absent", entry_));
}

}  // namespace
}  // namespace tessarin::models
