/*
 * Builds the page's state object by reading each locked part of the Core in turn: the config once,
 * then files, pairing, model descriptors, runtime status, log and counts, each copied or
 * serialised under its own lock. The members go into a value tree, so the key order does not
 * depend on the order of assignment.
 */
#include "core/state_snapshot.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/utf8.h"
#include "core/config_file.h"
#include "core/core.h"
#include "core/model_list.h"
#include "core/download_table.h"
#include "core/model_selection.h"
#include "core/pairing_window.h"
#include "core/request_recorder.h"
#include "models/manifest_loader.h"
#include "models/marker.h"
#include "models/model_files.h"
#include "runtime/runtime_status.h"
#include "runtime/server_builds.h"

namespace tessarin::core {
namespace {

using json = nlohmann::json;

// Paths are shown as text even when they are not valid UTF-8, through a lossy conversion.
std::string display_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// Whole seconds from `now` until `until`, the fraction dropped; 0 once it has passed.
uint64_t whole_seconds_left(MonoTime now, MonoTime until) {
  if (until <= now) return 0;
  // duration_cast truncates toward zero: an expiry 2.9 seconds ahead gives 2.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(until - now).count());
}

// Size of the entry's ".part" download; 0 when there is none or it cannot be read.
uint64_t partial_size(const std::filesystem::path& models_dir, const std::string& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(models_dir / (file + ".part"), error);
  // A missing part file sets the error code instead of throwing, and gives 0.
  return error ? 0 : static_cast<uint64_t>(size);
}

json download_progress_of(const Core& core, const std::string& id) {
  const std::optional<DownloadProgress> progress = core.downloads.with(
      [&](const DownloadTable& table) -> std::optional<DownloadProgress> {
        const auto slot = table.find(id);
        // An id without a slot in the download table gives null progress.
        if (slot == table.end()) return std::nullopt;
        return slot->second.progress;
      });
  return progress ? download_progress_json(*progress) : json(nullptr);
}

json file_json(const Core& core, const models::FileEntry& entry) {
  json out = json::object();
  out["id"] = entry.id;
  out["name"] = entry.name;
  out["file"] = entry.file;
  out["size"] = entry.size ? json(*entry.size) : json(nullptr);
  // Released only when size, url and sha256 are all present, so the built-in adapter rows, whose
  // fields are null, show false.
  out["released"] = entry.size && entry.url && entry.sha256;
  out["note"] = entry.note;
  out["license"] = entry.license;
  out["verified"] = models::is_verified(core.paths.models_dir, entry);
  out["partial"] = partial_size(core.paths.models_dir, entry.file);
  // Read under the download table's lock, separately from the verification and size reads above.
  out["progress"] = download_progress_of(core, entry.id);
  return out;
}

json files_json(const Core& core) {
  const models::Manifest manifest = manifest_snapshot(core);
  json files = json::array();
  // One object per manifest entry, in manifest order, built from a copy of the manifest.
  for (const models::FileEntry& entry : manifest.files) files.push_back(file_json(core, entry));
  return files;
}

json paired_json(const std::vector<PairedSite>& sites) {
  json paired = json::array();
  for (const PairedSite& site : sites) {
    paired.push_back({{"id", site.id},
                      {"origin", site.origin},
                      {"created_at", site.created_at},
                      {"last_used", site.last_used ? json(*site.last_used) : json(nullptr)}});
  }
  return paired;
}

json activity_log_json(const Core& core) {
  return core.activity_log.with([](const std::deque<ActivityEntry>& log) {
    json entries = json::array();
    for (const ActivityEntry& entry : log) activity_entry_json(entries, entry);  // stored newest first
    return entries;
  });
}

json counts_json(const Core& core) {
  // Copies the counters out, so the lock is released before any JSON is built.
  const RequestCounts counts = core.request_counts.with([](const RequestCounts& held) { return held; });
  return {{"status", counts.status},           {"pair_ok", counts.pair_ok},
          {"pair_failed", counts.pair_failed}, {"plan_ok", counts.plan_ok},
          {"plan_failed", counts.plan_failed}, {"denied", counts.denied}};
}

json variants_json(const Core& core) {
  json variants = json::array();
  // Each variant string is moved out of the returned vector.
  for (std::string& variant : runtime::available_variants(core.paths.llama_dir)) variants.push_back(std::move(variant));
  return variants;
}

}  // namespace

// A fixed list that does not depend on the Core.
json features_json() { return json::array({"plan-model"}); }

json pairing_json(PairingWindow& window, MonoTime now) {
  // A closed window gives null without touching an expired code.
  if (!pairing_open(window, now)) return nullptr;
  // Example: the code expired at t=100, the window closes at t=500 and now is t=130; a new code
  // valid until t=250 is made, giving seconds_left 120 and open_seconds_left 370.
  if (now >= window.code_expires) refresh_pairing_code(window, now);
  json out = json::object();
  out["code"] = window.code;
  out["seconds_left"] = whole_seconds_left(now, window.code_expires);
  // window_closes holds a value here, since pairing_open returned true.
  out["open_seconds_left"] = whole_seconds_left(now, *window.window_closes);
  return out;
}

json state_snapshot(Core& core, const std::function<MonoTime()>& now) {
  // One copy of the Config serves every member that comes from the settings file.
  const Config config = config_snapshot(core);
  json files = files_json(core);
  json paired = paired_json(config.paired);
  // now() is called inside the lock, so the renewal and both remaining times use the same instant.
  json pairing = core.pairing.with([&](PairingWindow& window) { return pairing_json(window, now()); });
  const ModelDescriptor active = active_model_descriptor(core);
  // Both descriptors are computed once; their difference gives model_pending, and only wanted
  // feeds the adapter members.
  const ModelDescriptor wanted = settings_model_descriptor(core);

  json out = json::object();
  out["version"] = core.app_version;
  out["features"] = features_json();
  out["model"] = active.name;
  out["formal_model"] = active.formal;
  out["active_model"] = model_descriptor_json(active);
  out["selected_model"] = std::string(selected_profile(core).id);
  out["models"] = model_list_json(core, selected_profile(core));
  out["model_pending"] = descriptors_differ(active, wanted);
  out["license_accepted"] = config.license_accepted.has_value();
  out["settings"] = settings_to_json<json>(config.settings);
  out["vulkan_failed"] = config.vulkan_failed;
  out["files"] = std::move(files);
  out["manifest_error"] = models::json_text_or_null(
      core.manifest_error.with([](const std::optional<std::string>& note) { return note; }));
  out["runtime"] = runtime::runtime_status_json(read_runtime_status(core));
  out["variants"] = variants_json(core);
  out["adapter_file"] = wanted.adapter_path ? json(display_text(*wanted.adapter_path)) : json(nullptr);
  out["adapter_source"] =
      wanted.adapter_path ? json(std::string(model_source_name(wanted.source))) : json(nullptr);
  // True when the settings name an adapter path but the settings descriptor resolved none.
  out["local_adapter_missing"] = !config.settings.adapter_path.empty() && !wanted.adapter_path;
  const std::optional<uint16_t> port = bridge_port(core);
  // No port reported gives null.
  out["bridge_port"] = port ? json(*port) : json(nullptr);
  out["pairing"] = std::move(pairing);
  out["paired"] = std::move(paired);
  out["log"] = activity_log_json(core);
  out["counts"] = counts_json(core);
  out["data_dir"] = display_text(core.paths.data_dir);
  return out;
}

}  // namespace tessarin::core
