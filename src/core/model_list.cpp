/*
 * Keeps the model list chosen by the manifest loader inside the Core and answers lookups against
 * it. Both loads, the blocking one and the task one, fetch with no lock held and then hand the
 * result to install_manifest. Readers take a copy under the manifest lock, so a later install
 * never changes a list they are still using.
 */
#include "core/model_list.h"

#include <nlohmann/json.hpp>

#include "base/async/runtime.h"
#include "core/core.h"

namespace tessarin::core {

void install_manifest(Core& core, models::ManifestChoice choice) {
  core.manifest.with([&](models::Manifest& manifest) { manifest = std::move(choice.manifest); });
  core.manifest_error.with([&](std::optional<std::string>& note) { note = std::move(choice.note); });
  emit(core, Event::kChanged);
}

void load_manifest(Core& core, std::chrono::milliseconds timeout) {
  // The URL is copied out of a config snapshot, so the fetch below runs with no config lock held.
  const std::string url = config_snapshot(core).settings.manifest_url;
  install_manifest(core, models::choose_manifest(*core.http_client, url, timeout));
}

boost::asio::awaitable<void> reload_model_list(std::shared_ptr<Core> core, boost::asio::any_io_executor blocking) {
  std::string url = config_snapshot(*core).settings.manifest_url;
  // The lambda owns its URL and a copy of http_client, since it runs on the blocking pool while
  // this frame waits.
  auto choose = [client = core->http_client, url = std::move(url)] { return models::choose_manifest(*client, url); };
  models::ManifestChoice choice = co_await run_blocking(std::move(blocking), std::move(choose));
  install_manifest(*core, std::move(choice));
}

models::Manifest manifest_snapshot(const Core& core) {
  return core.manifest.with([](const models::Manifest& manifest) { return manifest; });
}

std::optional<models::FileEntry> find_manifest_entry(const Core& core, std::string_view id) {
  const models::Manifest manifest = manifest_snapshot(core);
  const models::FileEntry* entry = models::find_entry(manifest.files, id);
  if (entry == nullptr) return std::nullopt;
  // Cloned so that the result outlives the snapshot it was found in.
  return models::clone_file_entry(*entry);
}

std::optional<models::AdapterFile> resolve_adapter_file(const Core& core, const models::AdapterProfile& profile) {
  return resolve_adapter_file(manifest_snapshot(core), {core.paths.models_dir, core.paths.adapters_dir},
                                      profile);
}

}  // namespace tessarin::core
