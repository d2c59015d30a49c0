/*
 * Tests verify_model_file and verify_model_files, which decide at start-up whether a downloaded
 * model file matches its manifest entry. Each table case writes base.gguf with some content, and
 * optionally a marker that is current or ten seconds older than the file. It then checks the
 * result, whether file and marker survive, and what the marker holds afterwards. A .part file
 * beside the model must never be touched. The last test runs the check over a whole manifest and
 * shows which entries are skipped, and that a proven file is not read on the next run.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/async/runtime.h"
#include "base/hash.h"
#include "core/core.h"
#include "core/model_list.h"
#include "models/marker.h"
#include "models/startup_verification.h"
#include "support/core_executor.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace tessarin::models {
namespace {

using testing::read_file;
using testing::write_file;

// Every entry from entry_named expects these bytes, so a wrong content of the same length passes
// the size check and can only fail on the digest.
const std::string kGood = "the right model bytes";

FileEntry entry_named(std::string id, std::string file) {
  FileEntry entry;
  entry.id = std::move(id);
  entry.name = entry.id;
  entry.file = std::move(file);
  entry.url = "https://example.invalid/" + entry.file;
  entry.sha256 = sha256_hex(kGood);
  entry.size = kGood.size();
  return entry;
}

// kOlderTime writes the right digest and size but a time ten seconds before the file's, which
// makes the marker stale and forces a fresh hash.
enum class MarkerOnDisk { kNone, kCurrent, kOlderTime };
enum class Expect { kKept, kDeleted };

struct VerifyCase {
  const char* name;
  std::string content;  // what the file holds
  MarkerOnDisk marker;
  bool result;
  Expect file_after;
  // Applied to the entry just before the check, to drop or alter its digest or size.
  std::function<void(FileEntry&)> change_entry = nullptr;
};

// Only a same-size file with a wrong digest is deleted; a wrong size, or an entry lacking size or
// digest, gives false but keeps the file and its older marker unchanged.
const VerifyCase kCases[] = {
    // A current marker is trusted: the wrong bytes behind it are never read.
    {"CurrentMarkerIsNotHashed", std::string(kGood.size(), 'x'), MarkerOnDisk::kCurrent, true, Expect::kKept},
    {"GoodFileWithoutMarkerGetsOne", kGood, MarkerOnDisk::kNone, true, Expect::kKept},
    {"OlderMarkerIsRewritten", kGood, MarkerOnDisk::kOlderTime, true, Expect::kKept},
    {"WrongContentIsDeletedWithItsMarker", std::string(kGood.size(), 'x'), MarkerOnDisk::kOlderTime, false,
     Expect::kDeleted},
    {"WrongSizeIsKept", kGood.substr(1), MarkerOnDisk::kOlderTime, false, Expect::kKept},
    {"UpperCaseDigestGivesALowerCaseMarker", kGood, MarkerOnDisk::kNone, true, Expect::kKept,
     [](FileEntry& entry) {
       // Upper-cases every hex digit of the expected digest; the case still passes, and the marker
       // written must equal good_marker, whose digest is lower case.
       for (char& c : *entry.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
     }},
    {"NoSizeTouchesNothing", std::string(kGood.size(), 'x'), MarkerOnDisk::kOlderTime, false, Expect::kKept,
     [](FileEntry& entry) { entry.size.reset(); }},
    {"NoDigestTouchesNothing", std::string(kGood.size(), 'x'), MarkerOnDisk::kOlderTime, false, Expect::kKept,
     [](FileEntry& entry) { entry.sha256.reset(); }},
};

class VerifyModelFileTest : public ::testing::TestWithParam<VerifyCase> {
 protected:
  testing::TempDir dir_;
};

TEST_P(VerifyModelFileTest, ChecksOneFile) {
  const VerifyCase& c = GetParam();
  const auto file = dir_ / "base.gguf";
  const auto marker_file = marker_path(file);
  write_file(file, c.content);
  // A partial download beside the file; every case checks afterwards that it still reads
  // "partial".
  write_file(file.string() + ".part", "partial");
  // Read after writing the content, so a kCurrent marker carries exactly the file's time.
  const uint64_t mtime = file_mtime_secs(file);
  const Marker good_marker{sha256_hex(kGood), kGood.size(), mtime};
  if (c.marker == MarkerOnDisk::kCurrent) {
    ASSERT_TRUE(write_marker_file(marker_file, good_marker));
  }
  if (c.marker == MarkerOnDisk::kOlderTime) {
    ASSERT_TRUE(write_marker_file(marker_file, {good_marker.sha256, good_marker.size, mtime - 10}));
  }
  // Empty when no marker was written; every failing case that keeps its file has an older marker,
  // which must stay byte for byte as it was.
  const std::string marker_before = std::filesystem::exists(marker_file) ? read_file(marker_file) : "";
  FileEntry entry = entry_named("base", "base.gguf");
  if (c.change_entry) c.change_entry(entry);

  EXPECT_EQ(verify_model_file(entry, dir_.path()), c.result);
  EXPECT_EQ(read_file(file.string() + ".part"), "partial");
  if (c.file_after == Expect::kDeleted) {
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(marker_file));
    return;
  }
  EXPECT_EQ(read_file(file), c.content);
  if (c.result) {
    // Every passing case, with or without an earlier marker, must leave exactly good_marker: the
    // lower-case digest, the size and the file's current time.
    EXPECT_EQ(parse_marker(read_file(marker_file)).value(), good_marker);
  } else {
    EXPECT_EQ(read_file(marker_file), marker_before);
  }
}

// Test names come from each case's name, so those names must be unique and valid as test names.
INSTANTIATE_TEST_SUITE_P(StartUp, VerifyModelFileTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<VerifyCase>& param) { return std::string(param.param.name); });

TEST(VerifyModelFile, AMissingFileIsFalse) {
  testing::TempDir dir;
  EXPECT_FALSE(verify_model_file(entry_named("base", "base.gguf"), dir.path()));
}

TEST(VerifyModelFile, AFileThatCannotBeReadIsDeletedLikeADamagedOne) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "base.gguf");  // metadata readable, read fails
  FileEntry entry = entry_named("base", "base.gguf");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "base.gguf").c_str(), &info), 0);
  // The entry's size is set to what stat reports for the directory, so the size check passes and
  // the failure can only come from reading the bytes.
  entry.size = static_cast<uint64_t>(info.st_size);
  EXPECT_FALSE(verify_model_file(entry, dir.path()));
  EXPECT_FALSE(std::filesystem::exists(dir / "base.gguf"));  // an empty folder can be deleted
}

TEST(VerifyModelFiles, ChecksOnlyManagedReleasedFilesThatArePresentAndUnproven) {
  Runtime runtime(1, 1);
  testing::TempDir dir;
  testing::RecordingSink sink;
  auto core = core::create_core(
      {"1.0.0", dir / "data", dir / "llama", dir.path(), sink.sink(), testing::core_executor()});
  const auto models = core->paths.models_dir;
  const std::string bad(kGood.size(), 'x');

  FileEntry base = entry_named("base", "base.gguf");                // good, no marker: gets one
  FileEntry update = entry_named("adapter-1.1", "update.gguf");     // damaged: deleted
  FileEntry unreleased = entry_named("adapter", "old.gguf");        // no url: never hashed
  unreleased.url.reset();
  FileEntry unmanaged = entry_named("extra", "extra.gguf");         // not the program's: never hashed
  // Replaces the list in place through with(), so exactly these four entries are in force.
  core->manifest.with([&](Manifest& manifest) { manifest.files = {base, update, unreleased, unmanaged}; });
  write_file(models / "base.gguf", kGood);
  write_file(models / "update.gguf", bad);
  write_file(models / "old.gguf", bad);
  write_file(models / "extra.gguf", bad);

  // The check gets a snapshot, a copy of the list, rather than the Core's live manifest.
  block_on(runtime.executor(), verify_model_files(core::manifest_snapshot(*core), models, runtime.blocking_executor()));
  EXPECT_TRUE(is_verified(models, base));
  EXPECT_FALSE(std::filesystem::exists(models / "update.gguf"));
  EXPECT_EQ(read_file(models / "old.gguf"), bad);
  EXPECT_EQ(read_file(models / "extra.gguf"), bad);
  // No events reach the sink, not even for the damaged update that was deleted.
  EXPECT_TRUE(sink.events().empty());

  // Proven now: the next start does not read it (a changed content behind a current marker stays).
  const auto mtime = std::filesystem::last_write_time(models / "base.gguf");
  write_file(models / "base.gguf", bad);
  // Restoring the old time keeps the marker current despite the rewrite, so the second run must
  // leave the wrong bytes in place.
  std::filesystem::last_write_time(models / "base.gguf", mtime);
  block_on(runtime.executor(), verify_model_files(core::manifest_snapshot(*core), models, runtime.blocking_executor()));
  EXPECT_EQ(read_file(models / "base.gguf"), bad);
}

}  // namespace
}  // namespace tessarin::models
