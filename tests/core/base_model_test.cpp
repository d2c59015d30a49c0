// Whether the base model may be started: the list's "base" entry and its marker, never a hash.
#include "core/base_model.h"

#include <functional>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "core/core.h"
#include "core/model_list.h"
#include "models/manifest_loader.h"
#include "models/marker.h"
#include "support/core_executor.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace tessarin::core {
namespace {

// Its hash and size are written into the list's base entry in SetUp, so only a file with exactly
// these bytes matches.
const std::string kContent = "base model bytes";

class BaseModelReadyTest : public ::testing::Test {
 public:
  // Rewrites the installed list's "base" entry to point at base.gguf with kContent's digest and
  // size, then installs the list again. Every case is thus judged against known bytes.
  void SetUp() override {
    core_ = create_core(
        {"1.2.3", dir_ / "data", dir_ / "llama", dir_.path(), sink_.sink(), testing::core_executor()});
    models::Manifest manifest = core::manifest_snapshot(*core_);
    for (auto& entry : manifest.files) {
      if (entry.id != "base") continue;
      entry.file = "base.gguf";
      entry.sha256 = sha256_hex(kContent);
      entry.size = kContent.size();
    }
    core::install_manifest(*core_, {manifest, std::nullopt});
  }

  std::filesystem::path file() const { return core_->paths.models_dir / "base.gguf"; }
  // Writes kContent and a marker holding the given digest, the content size and the file's current
  // mtime. Passing another digest builds a marker that does not match the list.
  void write_verified(const std::string& digest) {
    testing::write_file(file(), kContent);
    const models::Marker marker{digest, kContent.size(), models::file_mtime_secs(file())};
    testing::write_file(models::marker_path(file()), models::write_marker_json(marker));
  }

  testing::TempDir dir_;
  testing::RecordingSink sink_;
  std::shared_ptr<Core> core_;
};

TEST_F(BaseModelReadyTest, NeedsTheBaseEntryAndAMarkerThatProvesItsFile) {
  struct Case {
    const char* name;
    std::function<void(BaseModelReadyTest&)> arrange;
    bool ready;
  };
  const Case cases[] = {
      {"no file", [](auto&) {}, false},
      {"file without marker", [](auto& t) { testing::write_file(t.file(), kContent); }, false},
      {"marker with another digest", [](auto& t) { t.write_verified(sha256_hex("other")); }, false},
      {"verified", [](auto& t) { t.write_verified(sha256_hex(kContent)); }, true},
      {"verified, but the list has no base entry",
       [](auto& t) {
         // The file and marker are valid here, but the base entry is then removed from the
         // installed list. This shows that the list entry is needed too.
         t.write_verified(sha256_hex(kContent));
         models::Manifest manifest = core::manifest_snapshot(*t.core_);
         std::erase_if(manifest.files, [](const auto& entry) { return entry.id == "base"; });
         core::install_manifest(*t.core_, {manifest, std::nullopt});
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The models folder is emptied before each case, so no file or marker from an earlier case
    // carries over.
    std::filesystem::remove_all(core_->paths.models_dir);
    std::filesystem::create_directories(core_->paths.models_dir);
    c.arrange(*this);
    EXPECT_EQ(base_model_ready(*core_), c.ready);
  }
}

TEST_F(BaseModelReadyTest, TheServerMayStartWithTheLicenceAcceptedAndTheBaseModelVerified) {
  struct Case {
    bool accepted;
    bool verified;
    std::optional<StartRefusal> refusal;
  };
  // Both refusals apply when neither condition holds, and the licence is reported first. A
  // verified base alone never lifts the licence refusal.
  const Case cases[] = {
      {false, false, StartRefusal::kLicenceNotAccepted},  // the licence is refused first
      {false, true, StartRefusal::kLicenceNotAccepted},
      {true, false, StartRefusal::kBaseModelMissing},
      {true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "accepted " << c.accepted << ", verified " << c.verified);
    std::filesystem::remove_all(core_->paths.models_dir);
    std::filesystem::create_directories(core_->paths.models_dir);
    if (c.verified) write_verified(sha256_hex(kContent));
    core_->config.with([&](Config& config) {
      config.license_accepted = c.accepted ? std::optional<uint64_t>(1'700'000'000) : std::nullopt;
    });
    EXPECT_EQ(server_start_refusal(*core_), c.refusal);
    // may_start_server must be true exactly when server_start_refusal gives no reason.
    EXPECT_EQ(may_start_server(*core_), !c.refusal.has_value());
  }
}

}  // namespace
}  // namespace tessarin::core
