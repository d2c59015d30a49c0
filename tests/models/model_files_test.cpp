/*
 * Tests how an adapter profile is resolved to a file on disk. A Core is created over a temporary
 * folder whose app folder holds a copy of the staged adapters, and each test then edits the
 * manifest in force, or the files and markers on disk, before calling resolve_adapter_file. A
 * downloaded update is expected to win only while its marker matches it. Otherwise the shipped
 * copy is used, and nothing is returned when the shipped path is not a regular file.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/hash.h"
#include "core/core.h"
#include "core/model_list.h"
#include "models/manifest_loader.h"
#include "models/marker.h"
#include "models/model_files.h"
#include "support/core_executor.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace tessarin::models {
namespace {

// SetUp copies this folder for every test, so the build must have staged it under
// TESSARIN_BINARY_DIR before the tests run.
const std::filesystem::path kStagedAdapters = std::filesystem::path(TESSARIN_BINARY_DIR) / "stage" / "adapters";

// A Core whose resource folder holds a copy of the staged adapters folder.
class ResolveAdapterFileTest : public ::testing::Test {
 protected:
  // The app folder is created first because filesystem::copy of a directory creates only the
  // target folder itself, not its missing parents; shipped() then points into this copy.
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "app");
    std::filesystem::copy(kStagedAdapters, dir_ / "app" / "adapters");
    core_ = core::create_core({"1.2.3", dir_ / "data", dir_ / "app" / "llama", dir_ / "app", sink_.sink(),
                               testing::core_executor()});
  }

  // The tests treat row 0 as the profile served by the "adapter-1.1" manifest entry, and row 1 as
  // one without an update.
  const AdapterProfile& newest() const { return adapter_profiles()[0]; }
  std::filesystem::path models_dir() const { return core_->paths.models_dir; }
  std::filesystem::path shipped(const AdapterProfile& row) const { return dir_ / "app" / "adapters" / row.file; }

  // Puts a list in force whose "adapter-1.1" entry is a downloadable update stored as `file`, and
  // writes that file with its marker into the models folder.
  void offer_verified_update(const std::string& file, const std::string& content) {
    // Works on a copy of the list in force, so every other entry stays as it was; if no entry has
    // the id adapter-1.1, the list is installed unchanged.
    Manifest manifest = manifest_snapshot(*core_);
    for (FileEntry& entry : manifest.files) {
      if (entry.id != "adapter-1.1") continue;
      entry.file = file;
      entry.url = "https://h/" + file;
      // Digest and size come from the same content written below, so the marker written afterwards
      // agrees with the entry.
      entry.sha256 = sha256_hex(content);
      entry.size = content.size();
    }
    install_manifest(*core_, {manifest, std::nullopt});
    testing::write_file(models_dir() / file, content);
    // The modification time is read after the write, so the marker is current for the file exactly
    // as it now stands.
    const Marker marker{sha256_hex(content), content.size(), file_mtime_secs(models_dir() / file)};
    testing::write_file(marker_path(models_dir() / file), write_marker_json(marker));
  }

  testing::TempDir dir_;
  testing::RecordingSink sink_;
  std::shared_ptr<core::Core> core_;
};

// With the built-in list no entry offers an update, so every profile maps to its copy under
// app/adapters as kBuiltIn; the row id is printed on failure.
TEST_F(ResolveAdapterFileTest, UsesTheShippedFilesWithTheBuiltInList) {
  for (const AdapterProfile& row : adapter_profiles()) {
    EXPECT_EQ(resolve_adapter_file(*core_, row), (AdapterFile{shipped(row), AdapterSource::kBuiltIn})) << row.id;
  }
}

TEST_F(ResolveAdapterFileTest, AVerifiedUpdateWinsOverTheShippedFile) {
  offer_verified_update("vexil-update.gguf", "newer adapter");
  EXPECT_EQ(resolve_adapter_file(*core_, newest()),
            (AdapterFile{models_dir() / "vexil-update.gguf", AdapterSource::kDownloaded}));
  // The other row has no update and keeps its shipped file.
  EXPECT_EQ(resolve_adapter_file(*core_, adapter_profiles()[1])->source, AdapterSource::kBuiltIn);

  // Once the update's marker is stale, the shipped file is used again.
  std::filesystem::remove(marker_path(models_dir() / "vexil-update.gguf"));
  // Only the marker was removed; the downloaded file is still present, yet it no longer counts.
  EXPECT_EQ(resolve_adapter_file(*core_, newest()), (AdapterFile{shipped(newest()), AdapterSource::kBuiltIn}));
}

// A directory where the shipped file should be counts as no file, and so does a missing adapters
// folder.
TEST_F(ResolveAdapterFileTest, GivesNothingWithoutAShippedRegularFile) {
  std::filesystem::remove(shipped(newest()));
  std::filesystem::create_directory(shipped(newest()));
  EXPECT_EQ(resolve_adapter_file(*core_, newest()), std::nullopt);
  std::filesystem::remove_all(dir_ / "app" / "adapters");
  EXPECT_EQ(resolve_adapter_file(*core_, adapter_profiles()[1]), std::nullopt);
}

// An unknown id gives nullopt rather than an empty entry.
TEST_F(ResolveAdapterFileTest, FindManifestEntryCopiesTheEntryInForce) {
  const auto entry = find_manifest_entry(*core_, "adapter");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->file, "llama-vexil-1.0-lora.gguf");
  EXPECT_EQ(find_manifest_entry(*core_, "missing"), std::nullopt);
}

// An empty string must stay a JSON string; only nullopt becomes JSON null.
TEST(JsonTextOrNullTest, KeepsTheEmptyTextApartFromNone) {
  EXPECT_TRUE(json_text_or_null(std::nullopt).is_null());
  EXPECT_EQ(json_text_or_null(std::string()), nlohmann::json(""));
  EXPECT_EQ(json_text_or_null(std::string("x")), nlohmann::json("x"));
}

}  // namespace
}  // namespace tessarin::models
