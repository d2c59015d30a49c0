/*
 * Checks the built-in table of adapter profiles and the lookups over it. The table must hold its
 * two rows in a fixed order, and each row's digest and size must match the adapter file staged
 * under the binary directory. The lookups by id, digest and list id are tested. next_known_file_id
 * is walked with a cursor that the caller holds and that the function moves forward, and it must
 * give only the managed ids in list order. The file hash is tried on large, empty and unreadable
 * files.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/hash.h"
#include "models/adapters.h"
#include "support/temp_dir.h"

namespace tessarin::models {
namespace {

// The tests read the real staged files, so they need the build's staging step to have run.
const std::filesystem::path kStagedAdapters = std::filesystem::path(TESSARIN_BINARY_DIR) / "stage" / "adapters";

TEST(AdapterProfilesTest, HoldTheTwoModelsNewestFirst) {
  const auto rows = adapter_profiles();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "vexil-1.1");
  EXPECT_EQ(rows[0].version, "1.1");
  EXPECT_EQ(rows[0].name, "Vexil 1.1");
  EXPECT_EQ(rows[0].formal, "Llama-Vexil 1.1");
  EXPECT_EQ(rows[0].file, "llama-vexil-1.1-lora.gguf");
  EXPECT_EQ(rows[0].manifest_id, "adapter-1.1");
  EXPECT_TRUE(rows[0].strict_schema);
  EXPECT_EQ(rows[1].id, "vexil-1.0");
  EXPECT_EQ(rows[1].version, "1.0");
  EXPECT_EQ(rows[1].name, "Vexil 1.0");
  EXPECT_EQ(rows[1].formal, "Llama-Vexil 1.0");
  EXPECT_EQ(rows[1].file, "llama-vexil-1.0-lora.gguf");
  EXPECT_EQ(rows[1].manifest_id, "adapter");
  EXPECT_FALSE(rows[1].strict_schema);
}

// The build writes each file's digest and size into the table and stages the same file beside the
// program; the two must never drift apart.
TEST(AdapterProfilesTest, MatchTheStagedAdapterFiles) {
  for (const AdapterProfile& row : adapter_profiles()) {
    const auto path = kStagedAdapters / row.file;
    const auto digest = sha256_file(path);
    ASSERT_TRUE(digest) << path << ": " << digest.error().message;
    EXPECT_EQ(*digest, row.sha256) << row.id;
    EXPECT_EQ(std::filesystem::file_size(path), row.size) << row.id;
  }
  // The two digests differ, so the digest lookups below can tell the two rows apart.
  EXPECT_NE(adapter_profiles()[0].sha256, adapter_profiles()[1].sha256);
}

TEST(AdapterLookupTest, MatchIdsExactlyAndDigestsInEitherCase) {
  const AdapterProfile& newest = adapter_profiles()[0];
  const AdapterProfile& older = adapter_profiles()[1];
  EXPECT_EQ(adapter_by_id("vexil-1.1"), &newest);
  EXPECT_EQ(adapter_by_id("vexil-1.0"), &older);
  // Ids are compared exactly as written, so a capital letter or a trailing space finds nothing.
  EXPECT_EQ(adapter_by_id("Vexil-1.1"), nullptr);
  EXPECT_EQ(adapter_by_id("vexil-1.1 "), nullptr);

  std::string upper(newest.sha256);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(adapter_by_sha256(newest.sha256), &newest);
  // A digest in upper case still finds its row, so digests are compared without regard to case.
  EXPECT_EQ(adapter_by_sha256(upper), &newest);
  EXPECT_EQ(adapter_by_sha256(older.sha256), &older);
  // One extra hex digit, one missing hex digit, or an empty string each find nothing, so a prefix
  // of a digest never matches.
  EXPECT_EQ(adapter_by_sha256(std::string(newest.sha256) + "0"), nullptr);
  EXPECT_EQ(adapter_by_sha256(newest.sha256.substr(1)), nullptr);
  EXPECT_EQ(adapter_by_sha256(""), nullptr);

  EXPECT_EQ(adapter_by_manifest_id("adapter-1.1"), &newest);
  EXPECT_EQ(adapter_by_manifest_id("adapter"), &older);
  EXPECT_EQ(adapter_by_manifest_id("base"), nullptr);
}

// Calls next_known_file_id again and again with the same cursor, which the function moves forward,
// until it gives nothing.
std::vector<std::string> known_ids(const Manifest& manifest) {
  std::vector<std::string> ids;
  for (size_t cursor = 0; auto id = next_known_file_id(manifest, cursor);) ids.push_back(*id);
  return ids;
}

TEST(NextKnownFileIdTest, YieldsTheManagedFilesInDocumentOrder) {
  const auto builtin = parse_manifest(builtin_manifest());
  ASSERT_TRUE(builtin);
  EXPECT_EQ(known_ids(*builtin), (std::vector<std::string>{"base", "adapter-1.1", "adapter"}));

  Manifest mixed;
  // Only the exact ids base, adapter-1.1 and adapter count. vexil-1.1 is a profile id and Adapter
  // differs in case, so both are skipped along with other and extra.
  for (const char* id : {"other", "adapter", "vexil-1.1", "base", "Adapter", "adapter-1.1", "extra"}) {
    FileEntry entry;
    entry.id = id;
    entry.file = "f.gguf";
    mixed.files.push_back(entry);
  }
  // The result follows the order of the list, not the order of the profile table.
  EXPECT_EQ(known_ids(mixed), (std::vector<std::string>{"adapter", "base", "adapter-1.1"}));
  EXPECT_TRUE(known_ids(Manifest{}).empty());
}

TEST(FileSha256, HashesFilesAcrossBufferBoundaries) {
  testing::TempDir dir;
  // One byte past a MiB, so the data does not end on a power-of-two size. Filling it with i*7
  // gives a repeating pattern rather than zeros.
  std::string big((1 << 20) + 1, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  testing::write_file(dir / "big.bin", big);
  testing::write_file(dir / "empty.bin", "");

  // The streamed file hash must equal the one-shot hash of the same bytes, including for the empty
  // file.
  EXPECT_EQ(adapter_file_sha256(dir / "big.bin"), sha256_hex(big));
  EXPECT_EQ(adapter_file_sha256(dir / "empty.bin"), sha256_hex(""));
}

TEST(FileSha256, GivesNothingForFilesThatCannotBeRead) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "folder.gguf");
  // A regular file by stat whose reads fail (EIO), which works even as root.
  std::filesystem::create_symlink("/proc/self/mem", dir / "unreadable.gguf");

  // A missing path, a directory and a file whose reads fail all give nullopt rather than a digest.
  EXPECT_EQ(adapter_file_sha256(dir / "missing.gguf"), std::nullopt);
  EXPECT_EQ(adapter_file_sha256(dir / "folder.gguf"), std::nullopt);
  EXPECT_EQ(adapter_file_sha256(dir / "unreadable.gguf"), std::nullopt);

  auto missing = sha256_file(dir / "missing.gguf");
  ASSERT_FALSE(missing);
  // sha256_file keeps the system's error as its text followed by the errno number.
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tessarin::models
