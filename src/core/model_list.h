// The Core's model list: installing the list in force with its note, copying it back, and the lookups
// that need it (a list entry by id, the adapter file to use for a profile). Choosing and fetching a list
// live in models/manifest_loader.h; this is where the result is kept.
// Thread-safe: the manifest lock and the note lock are each taken only to copy or replace a value, one
// after the other, never both.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "models/manifest.h"
#include "models/manifest_loader.h"
#include "models/model_files.h"

namespace tessarin::core {

struct Core;

// Replaces the Core's list, then its note, then emits "changed". Overlapping loads each store their
// own result; the later stores win.
void install_manifest(Core& core, models::ManifestChoice choice);

// models::choose_manifest for the Core's manifest_url and shared client, then install_manifest.
// Blocks for one HTTPS exchange (at most `timeout`): run it on the blocking pool.
void load_manifest(Core& core, std::chrono::milliseconds timeout = models::kManifestFetchTimeout);

// The same from a task: the fetch waits on `blocking` (the blocking pool) with no lock held, then the
// choice is installed (which emits "changed"). Never fails: a list that cannot be used shows as the
// built-in one with a note.
[[nodiscard]] boost::asio::awaitable<void> reload_model_list(std::shared_ptr<Core> core,
                                                             boost::asio::any_io_executor blocking);

// A copy of the list in force, taken under the manifest lock.
[[nodiscard]] models::Manifest manifest_snapshot(const Core& core);

// A copy of the first entry of the list in force whose id is `id`, or nothing.
[[nodiscard]] std::optional<models::FileEntry> find_manifest_entry(const Core& core, std::string_view id);

// models::resolve_adapter_file against the list in force and the Core's folders.
[[nodiscard]] std::optional<models::AdapterFile> resolve_adapter_file(const Core& core,
                                                                      const models::AdapterProfile& profile);

}  // namespace tessarin::core
