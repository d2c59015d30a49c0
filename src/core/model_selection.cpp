#include "core/model_selection.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/async/runtime.h"
#include "base/hash.h"
#include "core/core.h"
#include "core/model_list.h"
#include "models/model_files.h"
#include "runtime/model_server.h"

namespace tessarin::core {
namespace {

struct FileStamp {
  uint64_t size = 0;
  uint64_t mtime_ns = 0;
};

// Size and modification time; nothing when they cannot be read or the time lies before 1970.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return std::nullopt;
  return FileStamp{static_cast<uint64_t>(info.st_size),
                   static_cast<uint64_t>(info.st_mtim.tv_sec) * 1'000'000'000ULL +
                       static_cast<uint64_t>(info.st_mtim.tv_nsec)};
}

bool is_gguf_path(const std::string& path) {
  return path.size() >= 5 && ascii_lower(path).ends_with(".gguf");
}

// The memo's digest when it holds this path with this size and time.
std::optional<std::string> remembered_digest(const Core& core, const std::filesystem::path& path,
                                             const FileStamp& stamp) {
  return core.adapter_digest.with([&](const std::optional<AdapterDigest>& memo) {
    const bool hit = memo && same_path(memo->path, path) && memo->size == stamp.size && memo->mtime_ns == stamp.mtime_ns;
    return hit ? std::optional<std::string>(memo->sha256) : std::nullopt;
  });
}

void remember_digest(Core& core, const std::filesystem::path& path, const FileStamp& stamp, const std::string& digest) {
  core.adapter_digest.with([&](std::optional<AdapterDigest>& memo) {
    memo = AdapterDigest{path, stamp.size, stamp.mtime_ns, digest};
  });
}

// Whether a lookup may read and hash a user adapter file on the calling thread.
enum class Hashing { kHere, kMemoOnly };

// The digest of a user adapter file: the memo's when it holds this path with this size and time,
// otherwise hashed now (outside the memo lock) and stored in the memo. Nothing when the file's
// metadata or content cannot be read; the memo then stays as it was. With kMemoOnly, a file the memo
// does not hold sets `missed` instead of being read.
std::optional<std::string> user_adapter_digest(Core& core, const std::filesystem::path& path, Hashing hashing,
                                               bool& missed) {
  const auto stamp = file_stamp(path);
  if (!stamp) return std::nullopt;
  if (auto remembered = remembered_digest(core, path, *stamp)) return remembered;
  if (hashing == Hashing::kMemoOnly) {
    missed = true;
    return std::nullopt;
  }
  auto digest = models::adapter_file_sha256(path);
  if (digest) remember_digest(core, path, *stamp, *digest);
  return digest;
}

// The user adapter file that the adapter_path setting names, when it is an existing regular file whose
// path ends in ".gguf" in any ASCII letter case (the whole setting is tested, not trimmed).
std::optional<std::filesystem::path> usable_adapter_file(const std::string& adapter_path) {
  if (adapter_path.empty() || !is_gguf_path(adapter_path)) return std::nullopt;
  std::filesystem::path path(adapter_path);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path;
}

ModelDescriptor builtin_choice(const Core& core, const models::AdapterProfile& profile) {
  const auto found = resolve_adapter_file(core, profile);
  if (!found) return build_descriptor(profile, ModelSource::kNone, std::nullopt, std::nullopt);
  if (found->source == models::AdapterSource::kBuiltIn) {
    return build_descriptor(profile, ModelSource::kBuiltIn, found->path, std::string(profile.sha256));
  }
  const auto entry = find_manifest_entry(core, profile.manifest_id);
  std::optional<std::string> digest = entry ? entry->sha256 : std::nullopt;
  return build_descriptor(profile, ModelSource::kDownloaded, found->path, std::move(digest));
}

}  // namespace

const models::AdapterProfile& selected_profile(const Core& core) {
  const auto* profile = models::adapter_by_id(config_snapshot(core).settings.model);
  return profile != nullptr ? *profile : models::adapter_profiles().front();
}

namespace {

// settings_model_descriptor(); nothing when kMemoOnly met a file whose digest the memo does not hold.
std::optional<ModelDescriptor> descriptor_for_settings(Core& core, Hashing hashing) {
  const models::AdapterProfile& profile = selected_profile(core);
  const std::string adapter_path = config_snapshot(core).settings.adapter_path;
  if (adapter_path.empty()) return builtin_choice(core, profile);

  const auto file = usable_adapter_file(adapter_path);
  if (!file) return build_descriptor(profile, ModelSource::kNone, std::nullopt, std::nullopt);
  const std::filesystem::path& path = *file;
  bool missed = false;
  auto digest = user_adapter_digest(core, path, hashing, missed);
  if (missed) return std::nullopt;
  if (digest) {
    // The user's copy of a built-in adapter is that model, whatever the `model` setting says.
    if (const auto* builtin = models::adapter_by_sha256(*digest)) {
      return build_descriptor(*builtin, ModelSource::kSettings, path, std::move(digest));
    }
  }
  return custom_descriptor(path, std::move(digest), profile.strict_schema);
}

}  // namespace

ModelDescriptor settings_model_descriptor(Core& core) { return *descriptor_for_settings(core, Hashing::kHere); }

boost::asio::awaitable<ModelDescriptor> settings_model_descriptor_off_thread(std::shared_ptr<Core> core,
                                                                          boost::asio::any_io_executor blocking) {
  auto digest = remember_adapter_digest(core, blocking);
  co_await std::move(digest);
  if (auto known = descriptor_for_settings(*core, Hashing::kMemoOnly)) co_return std::move(*known);
  // The settings or the file changed again meanwhile: the whole lookup goes to the pool.
  auto lookup = run_blocking(std::move(blocking), [core] { return settings_model_descriptor(*core); });
  co_return co_await std::move(lookup);
}

boost::asio::awaitable<void> remember_adapter_digest(std::shared_ptr<Core> core,
                                                    boost::asio::any_io_executor blocking) {
  const auto file = usable_adapter_file(config_snapshot(*core).settings.adapter_path);
  if (!file) co_return;
  if (const auto stamp = file_stamp(*file); !stamp || remembered_digest(*core, *file, *stamp)) co_return;

  AsyncMutex::Guard hashing = co_await core->adapter_hashing.lock();
  // Looked at again: the task that held the lock may have hashed this very file, or it changed meanwhile.
  const auto stamp = file_stamp(*file);
  if (!stamp || remembered_digest(*core, *file, *stamp)) co_return;
  auto hash = run_blocking(std::move(blocking), [path = *file] { return models::adapter_file_sha256(path); });
  const std::optional<std::string> digest = co_await std::move(hash);
  if (digest) remember_digest(*core, *file, *stamp, *digest);
}

namespace {

// The descriptor the last start recorded, while the server is starting or ready.
std::optional<ModelDescriptor> running_descriptor(const Core& core) {
  if (!runtime::is_starting_or_ready(read_runtime_status(core))) return std::nullopt;
  return core.running_model.with([](const std::optional<ModelDescriptor>& model) { return model; });
}

}  // namespace

ModelDescriptor active_model_descriptor(Core& core) {
  if (auto running = running_descriptor(core)) return std::move(*running);
  return settings_model_descriptor(core);
}

boost::asio::awaitable<ModelDescriptor> active_model_descriptor_off_thread(std::shared_ptr<Core> core,
                                                                        boost::asio::any_io_executor blocking) {
  if (auto running = running_descriptor(*core)) co_return std::move(*running);
  auto lookup = settings_model_descriptor_off_thread(std::move(core), std::move(blocking));
  co_return co_await std::move(lookup);
}

runtime::RuntimeStatus read_runtime_status(const Core& core) {
  return runtime::current_runtime_status(*core.model_server);
}

nlohmann::json model_list_json(const Core& core, const models::AdapterProfile& selected) {
  auto list = nlohmann::json::array();
  for (const models::AdapterProfile& profile : models::adapter_profiles()) {
    const auto found = resolve_adapter_file(core, profile);
    nlohmann::json size = nullptr;
    nlohmann::json source = nullptr;
    if (found) {
      source = models::adapter_source_name(found->source);
      std::error_code error;
      const auto bytes = std::filesystem::file_size(found->path, error);
      if (!error) size = bytes;
    }
    const bool newest = profile.id == "vexil-1.1";
    list.push_back({{"id", profile.id},
                    {"name", profile.name},
                    {"formal", profile.formal},
                    {"version", profile.version},
                    {"newest", newest},
                    {"default", newest},
                    {"installed", found.has_value()},
                    {"source", std::move(source)},
                    {"size", std::move(size)},
                    {"selected", profile.id == selected.id}});
  }
  return list;
}

}  // namespace tessarin::core
