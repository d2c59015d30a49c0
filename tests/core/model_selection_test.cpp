// Model selection against real files: the shipped adapters copied into a resource folder, user adapter
// files in a temp folder, verified downloads with their markers.
#include "core/model_selection.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <ostream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/hash.h"
#include "core/core.h"
#include "core/model_list.h"
#include "models/manifest_loader.h"
#include "models/marker.h"
#include "runtime/model_server.h"
#include "support/core_executor.h"
#include "support/recording_sink.h"
#include "support/staged_adapters.h"
#include "support/temp_dir.h"

namespace tessarin::core {

// gtest calls this to print a ModelDescriptor in failure messages: its JSON followed by the
// adapter path, which the JSON never holds.
void PrintTo(const ModelDescriptor& d, std::ostream* out) {
  *out << model_descriptor_json(d).dump() << " path "
       << (d.adapter_path ? d.adapter_path->string() : std::string("(none)"));
}

namespace {

using json = nlohmann::json;
using tessarin::testing::kStagedAdapters;

// Dereferences without a check, so every id used here must be one adapter_by_id knows.
const models::AdapterProfile& profile(std::string_view id) { return *models::adapter_by_id(id); }

// utimensat takes access and modification time in one array; both are set to the same value.
void set_mtime(const std::filesystem::path& path, timespec when) {
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Returns the modification time with nanoseconds, so a test can restore it exactly after rewriting
// a file.
timespec mtime_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mtim;
}

class ModelSelectionTest : public ::testing::Test {
 public:
  // The shipped adapters are copied under app/adapters before the Core starts, which is where the
  // Core looks for them given the app path.
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "app");
    std::filesystem::copy(kStagedAdapters, dir_ / "app" / "adapters");
    core_ = create_core({"1.2.3", dir_ / "data", dir_ / "app" / "llama", dir_ / "app", sink_.sink(),
                         testing::core_executor()});
  }

  // Sets both the model and the adapter path in a single config update.
  void choose(const std::string& model, const std::string& adapter_path) {
    update_config(*core_, [&](Config& config) {
      config.settings.model = model;
      config.settings.adapter_path = adapter_path;
    });
  }

  // Where the Core finds a shipped adapter: the profile's file name under app/adapters.
  std::filesystem::path shipped(std::string_view id) const {
    return dir_ / "app" / "adapters" / profile(id).file;
  }
  // Writes the content under user/ and returns the file's path.
  std::filesystem::path user_file(const std::string& name, std::string_view content) const {
    testing::write_file(dir_ / "user" / name, content);
    return dir_ / "user" / name;
  }

  // Puts a list in force whose "adapter-1.1" entry is a downloadable update with an upper-case digest,
  // and stores the file with its marker in the models folder.
  std::filesystem::path offer_verified_update(const std::string& content) {
    // Starts from the list in force and changes only its adapter-1.1 entry.
    models::Manifest manifest = core::manifest_snapshot(*core_);
    std::string digest = sha256_hex(content);
    // The digest is upper-cased so the tests can see that the list's own spelling, not a
    // lower-case recomputation, reaches the descriptor.
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (models::FileEntry& entry : manifest.files) {
      if (entry.id != "adapter-1.1") continue;
      entry.file = "vexil-update.gguf";
      entry.url = "https://h/vexil-update.gguf";
      entry.sha256 = digest;
      entry.size = content.size();
    }
    core::install_manifest(*core_, {manifest, std::nullopt});
    const auto path = core_->paths.models_dir / "vexil-update.gguf";
    testing::write_file(path, content);
    // A marker holding the lower-case digest, the size and the file's mtime in seconds is written
    // next to the file. The VerifiedDownload case then treats the file as a verified download.
    const models::Marker marker{sha256_hex(content), content.size(), models::file_mtime_secs(path)};
    testing::write_file(models::marker_path(path), models::write_marker_json(marker));
    return path;
  }

  testing::TempDir dir_;
  testing::RecordingSink sink_;
  std::shared_ptr<Core> core_;
};

// One row of the parameterised test. arrange lays out files and returns the adapter_path setting,
// and expected builds the descriptor from that same path.
struct SelectionCase {
  const char* name;
  std::string model;
  // Lays out the files and gives the adapter_path setting.
  std::function<std::string(ModelSelectionTest&)> arrange;
  std::function<ModelDescriptor(ModelSelectionTest&, const std::string& adapter_path)> expected;
};

class SettingsDescriptorTest : public ModelSelectionTest,
                               public ::testing::WithParamInterface<SelectionCase> {};

// A built-in descriptor for a shipped adapter, carrying the digest from its profile row.
ModelDescriptor shipped_model(ModelSelectionTest& t, std::string_view id) {
  const auto& row = profile(id);
  return build_descriptor(row, ModelSource::kBuiltIn, t.shipped(id), std::string(row.sha256));
}

// A descriptor for the profile with no adapter file and no digest.
ModelDescriptor no_adapter(std::string_view id) {
  return build_descriptor(profile(id), ModelSource::kNone, std::nullopt, std::nullopt);
}

const SelectionCase kSelectionCases[] = {
    {"ShippedOlderModel", "vexil-1.0", [](auto&) { return std::string(); },
     [](auto& t, auto&) { return shipped_model(t, "vexil-1.0"); }},
    {"ShippedNewestModel", "vexil-1.1", [](auto&) { return std::string(); },
     [](auto& t, auto&) { return shipped_model(t, "vexil-1.1"); }},
    {"UnknownModelIsTheNewest", "vexil-9", [](auto&) { return std::string(); },
     [](auto& t, auto&) { return shipped_model(t, "vexil-1.1"); }},
    {"NoAdapterAnywhere", "vexil-1.1",
     [](auto& t) {
       // Removes the whole shipped adapters folder, so no file exists for the selected model.
       std::filesystem::remove_all(t.shipped("vexil-1.1").parent_path());
       return std::string();
     },
     [](auto&, auto&) { return no_adapter("vexil-1.1"); }},
    {"VerifiedDownloadWinsWithTheListsDigestAsWritten", "vexil-1.1",
     [](auto& t) {
       t.offer_verified_update("newer adapter");
       return std::string();
     },
     [](auto& t, auto&) {
       // The same upper-casing as offer_verified_update, so the expected digest matches the list's
       // text.
       std::string digest = sha256_hex("newer adapter");
       for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       return build_descriptor(profile("vexil-1.1"), ModelSource::kDownloaded,
                               t.core_->paths.models_dir / "vexil-update.gguf", digest);
     }},
    {"AFolder", "vexil-1.0",
     [](auto& t) {
       // A folder whose name ends in .gguf does not count as an adapter.
       std::filesystem::create_directories(t.dir_.path() / "dir.gguf");
       return (t.dir_.path() / "dir.gguf").string();
     },
     [](auto&, auto&) { return no_adapter("vexil-1.0"); }},
    {"AMissingFile", "vexil-1.0", [](auto& t) { return (t.dir_.path() / "missing.gguf").string(); },
     [](auto&, auto&) { return no_adapter("vexil-1.0"); }},
    {"AnotherExtension", "vexil-1.0", [](auto& t) { return t.user_file("adapter.bin", "bytes").string(); },
     [](auto&, auto&) { return no_adapter("vexil-1.0"); }},
    // The folder's name does not count: the whole path must end in .gguf.
    {"AFileInsideAGgufFolder", "vexil-1.0",
     [](auto& t) { return t.user_file("x.gguf/adapter", "bytes").string(); },
     [](auto&, auto&) { return no_adapter("vexil-1.0"); }},
    {"SpacesOnly", "vexil-1.0", [](auto&) { return std::string("   "); },
     [](auto&, auto&) { return no_adapter("vexil-1.0"); }},
    {"AFileWithSpacesAroundItsPathIsNotTrimmed", "vexil-1.0",
     [](auto& t) { return " " + t.user_file("mine.gguf", "mine").string(); },
     [](auto&, auto&) { return no_adapter("vexil-1.0"); }},
    // A byte-identical copy of a built-in adapter is that model, whatever the setting selects.
    {"CopyOfABuiltInAdapterWithAnUpperCaseExtension", "vexil-1.1",
     [](auto& t) {
       const auto copy = t.dir_.path() / "user" / "Copy.GGUF";
       std::filesystem::create_directories(copy.parent_path());
       // The copy is of vexil-1.0 while the setting selects vexil-1.1. The file's content decides
       // the model, with source settings and the copy's path.
       std::filesystem::copy_file(t.shipped("vexil-1.0"), copy);
       return copy.string();
     },
     [](auto& t, const std::string& path) {
       // The digest of the shipped file, which equals the copy's.
       auto digest = sha256_file(t.shipped("vexil-1.0"));
       return build_descriptor(profile("vexil-1.0"), ModelSource::kSettings, path, *digest);
     }},
    {"AnyOtherFileIsCustomWithTheSelectedModelsSchema", "vexil-1.0",
     [](auto& t) { return t.user_file("mine.gguf", "my adapter").string(); },
     [](auto&, const std::string& path) { return custom_descriptor(path, sha256_hex("my adapter"), false); }},
    {"CustomWithTheNewestModelsSchema", "vexil-1.1",
     [](auto& t) { return t.user_file("mine.gguf", "my adapter").string(); },
     [](auto&, const std::string& path) { return custom_descriptor(path, sha256_hex("my adapter"), true); }},
    // Only the whole path is tested, so a file named just ".gguf" is an adapter file.
    {"AFileNamedOnlyTheExtension", "vexil-1.1", [](auto& t) { return t.user_file(".gguf", "dot").string(); },
     [](auto&, const std::string& path) { return custom_descriptor(path, sha256_hex("dot"), true); }},
    // A regular file whose reads fail.
    {"AFileThatCannotBeReadHasNoDigest", "vexil-1.1",
     [](auto& t) {
       const auto link = t.dir_.path() / "unreadable.gguf";
       // The link leads to a file whose reads fail, so hashing gives no digest.
       std::filesystem::create_symlink("/proc/self/mem", link);
       return link.string();
     },
     [](auto&, const std::string& path) { return custom_descriptor(path, std::nullopt, true); }},
    {"AModificationTimeBefore1970HasNoDigest", "vexil-1.0",
     [](auto& t) {
       const auto path = t.user_file("old.gguf", "old");
       // One day before the epoch; with such a time the descriptor carries no digest.
       set_mtime(path, {-86'400, 0});
       return path.string();
     },
     [](auto&, const std::string& path) { return custom_descriptor(path, std::nullopt, false); }},
};

// arrange runs first, so expected is built from the same path that was stored in the settings.
TEST_P(SettingsDescriptorTest, FollowsTheSettingsAndTheFiles) {
  const SelectionCase& c = GetParam();
  const std::string adapter_path = c.arrange(*this);
  choose(c.model, adapter_path);
  EXPECT_EQ(settings_model_descriptor(*core_), c.expected(*this, adapter_path));
}

// Each case takes its name field as its name in the test output.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsDescriptorTest, ::testing::ValuesIn(kSelectionCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The memo is keyed by path, size and modification time: content changed behind an unchanged size and
// time is not noticed (proof that the file was not read again), a new time is.
TEST_F(ModelSelectionTest, AUserFileIsHashedAgainOnlyWhenItsSizeOrTimeChanges) {
  const auto path = user_file("mine.gguf", "first");
  choose("vexil-1.1", path.string());
  // The first look hashes the file and memoises its digest.
  EXPECT_EQ(settings_model_descriptor(*core_).adapter_sha256, sha256_hex("first"));
  const timespec stamp = mtime_of(path);

  // The new content is the same length as "first" and the old mtime is restored, so the memo key
  // is unchanged and the old digest comes back.
  testing::write_file(path, "other");  // same size
  set_mtime(path, stamp);
  EXPECT_EQ(settings_model_descriptor(*core_).adapter_sha256, sha256_hex("first"));
  // The same file under a path spelled differently is the same memo entry.
  choose("vexil-1.1", (path.parent_path() / "." / path.filename()).string());
  EXPECT_EQ(settings_model_descriptor(*core_).adapter_sha256, sha256_hex("first"));

  // A new mtime alone is enough to hash the file again.
  set_mtime(path, {stamp.tv_sec + 5, stamp.tv_nsec});
  EXPECT_EQ(settings_model_descriptor(*core_).adapter_sha256, sha256_hex("other"));
  // The mtime is set back to the memo's value, so only the changed size forces the new hash.
  testing::write_file(path, "longer content");
  set_mtime(path, {stamp.tv_sec + 5, stamp.tv_nsec});
  EXPECT_EQ(settings_model_descriptor(*core_).adapter_sha256, sha256_hex("longer content"));
}

TEST_F(ModelSelectionTest, AFailedReadLeavesTheMemoAlone) {
  const auto path = user_file("mine.gguf", "first");
  choose("vexil-1.1", path.string());
  // Fills the memo with the digest of the readable file.
  ASSERT_TRUE(settings_model_descriptor(*core_).adapter_sha256);
  const auto unreadable = dir_ / "unreadable.gguf";
  std::filesystem::create_symlink("/proc/self/mem", unreadable);
  choose("vexil-1.1", unreadable.string());
  EXPECT_EQ(settings_model_descriptor(*core_).adapter_sha256, std::nullopt);

  // After the failed read, the memo still holds the earlier file's path and digest.
  const auto memo = core_->adapter_digest.get();
  ASSERT_TRUE(memo);
  EXPECT_EQ(memo->path, path);
  EXPECT_EQ(memo->sha256, sha256_hex("first"));
}

TEST_F(ModelSelectionTest, TheRunningModelCountsOnlyWhileStartingOrReady) {
  // Records the vexil-1.1 descriptor as the running model, then switches the settings to vexil-1.0
  // so the two differ.
  choose("vexil-1.1", "");
  const ModelDescriptor running = settings_model_descriptor(*core_);
  core_->running_model.with([&](auto& model) { model = running; });
  choose("vexil-1.0", "");
  const ModelDescriptor settings = settings_model_descriptor(*core_);
  ASSERT_NE(running, settings);

  // Only starting and ready report the running model; stopped and error fall back to the settings.
  const std::pair<runtime::RuntimeStatus, ModelDescriptor> cases[] = {
      {runtime::ServerStopped{}, settings},
      {runtime::ServerStarting{"cpu"}, running},
      {runtime::ServerReady{"cpu", 8080, true}, running},
      {runtime::ServerError{"llama-server keeps stopping: exit code: 1"}, settings},
  };
  for (const auto& [status, expected] : cases) {
    // Each status is set on the model server and must read back unchanged through the Core.
    runtime::set_runtime_status(*core_->model_server, status);
    EXPECT_EQ(read_runtime_status(*core_), status);
    EXPECT_EQ(active_model_descriptor(*core_), expected) << runtime::runtime_status_json(status).dump();
  }
  // Starting, but nothing recorded: the settings.
  core_->running_model.with([](auto& model) { model.reset(); });
  // Starting with no running model recorded falls back to the settings.
  runtime::set_runtime_status(*core_->model_server, runtime::ServerStarting{"cpu"});
  EXPECT_EQ(active_model_descriptor(*core_), settings);
}

TEST(ModelDescriptorTest, DiffersInAnyFieldButNotInHowAPathIsSpelled) {
  // A custom descriptor with a 64-character digest and the strict schema; each change below alters
  // exactly one field.
  const ModelDescriptor base = custom_descriptor("/data/user/mine.gguf", std::string(64, 'a'), true);
  const std::vector<std::pair<const char*, std::function<void(ModelDescriptor&)>>> changes = {
      {"id", [](auto& d) { d.id = "vexil-1.0"; }},
      {"name", [](auto& d) { d.name = "Vexil 1.0"; }},
      {"formal", [](auto& d) { d.formal = "Llama-Vexil 1.0"; }},
      {"version", [](auto& d) { d.version = "1.0"; }},
      {"source", [](auto& d) { d.source = ModelSource::kBuiltIn; }},
      {"adapter_file", [](auto& d) { d.adapter_file = "other.gguf"; }},
      {"adapter_sha256", [](auto& d) { d.adapter_sha256.reset(); }},
      {"adapter_path", [](auto& d) { d.adapter_path = "/data/user/other/mine.gguf"; }},
      {"adapter_path absent", [](auto& d) { d.adapter_path.reset(); }},
      {"strict_schema", [](auto& d) { d.strict_schema = false; }},
  };
  // Equal descriptors do not differ, and every check below is made in both directions.
  EXPECT_FALSE(descriptors_differ(base, base));
  for (const auto& [field, change] : changes) {
    ModelDescriptor other = base;
    change(other);
    EXPECT_TRUE(descriptors_differ(base, other)) << field;
    EXPECT_TRUE(descriptors_differ(other, base)) << field;
  }
  // Spellings of the same path that normalise away: a dot segment, a doubled slash and a trailing
  // slash.
  for (const char* spelling : {"/data/user/./mine.gguf", "/data//user/mine.gguf", "/data/user/mine.gguf/"}) {
    ModelDescriptor other = base;
    other.adapter_path = spelling;
    EXPECT_FALSE(descriptors_differ(base, other)) << spelling;
  }
}

TEST(ModelDescriptorTest, JsonHasItsEightKeysInOrderAndNeverThePath) {
  // The 0xff byte in the file name is not valid UTF-8, and the JSON shows it replaced by U+FFFD.
  const ModelDescriptor custom = custom_descriptor("/data/user/m\xffine.gguf", std::nullopt, false);
  const json written = model_descriptor_json(custom);
  std::vector<std::string> keys;
  // items() walks the object in nlohmann::json's default sorted key order, which the expected list
  // spells out.
  for (const auto& item : written.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"adapter_file", "adapter_sha256", "formal", "grammar", "id",
                                            "name", "source", "version"}));
  // A custom adapter without the newest schema gets the plain grammar text and a null version.
  EXPECT_EQ(written, (json{{"adapter_file", "m\xEF\xBF\xBDine.gguf"},
                           {"adapter_sha256", nullptr},
                           {"formal", "Llama-Vexil (custom adapter)"},
                           {"grammar", "plan schema {message, actions}"},
                           {"id", "custom"},
                           {"name", "Vexil (your adapter file)"},
                           {"source", "settings"},
                           {"version", nullptr}}));

  const auto& newest = profile("vexil-1.1");
  // A shipped descriptor for the newest profile takes its texts from the profile and gets the
  // strict grammar.
  const auto shipped = build_descriptor(newest, ModelSource::kBuiltIn, "/app/adapters/x.gguf", "ab");
  EXPECT_EQ(model_descriptor_json(shipped), (json{{"adapter_file", "x.gguf"},
                                                  {"adapter_sha256", "ab"},
                                                  {"formal", newest.formal},
                                                  {"grammar", "strict plan schema"},
                                                  {"id", "vexil-1.1"},
                                                  {"name", newest.name},
                                                  {"source", "built-in"},
                                                  {"version", newest.version}}));
}

TEST_F(ModelSelectionTest, TheModelListShowsEachBuiltInModelAndWhichIsSelected) {
  // The older shipped adapter is removed, and a verified download replaces the newest one's file.
  std::filesystem::remove(shipped("vexil-1.0"));
  offer_verified_update("newer adapter");
  choose("vexil-1.0", "");
  // selected_profile gives the profile the settings pick, and the list marks that entry as
  // selected.
  const json list = model_list_json(*core_, selected_profile(*core_));
  const auto& newest = profile("vexil-1.1");
  const auto& older = profile("vexil-1.0");
  // vexil-1.1 comes first as newest and default, installed from the download with its size.
  // vexil-1.0 has no file, so installed is false and source and size are null, yet it is the
  // selected one.
  EXPECT_EQ(list, (json::array({
                      {{"id", "vexil-1.1"},
                       {"name", newest.name},
                       {"formal", newest.formal},
                       {"version", newest.version},
                       {"newest", true},
                       {"default", true},
                       {"installed", true},
                       {"source", "downloaded"},
                       {"size", std::string("newer adapter").size()},
                       {"selected", false}},
                      {{"id", "vexil-1.0"},
                       {"name", older.name},
                       {"formal", older.formal},
                       {"version", older.version},
                       {"newest", false},
                       {"default", false},
                       {"installed", false},
                       {"source", nullptr},
                       {"size", nullptr},
                       {"selected", true}},
                  })));
}

}  // namespace
}  // namespace tessarin::core
