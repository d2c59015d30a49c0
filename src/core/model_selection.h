// Which model the program runs: the profile the `model` setting selects, the descriptor the settings
// ask for (a user adapter file named by `adapter_path` takes precedence over the built-in choice), the
// descriptor in effect, and the JSON list of the built-in models.
//
// Thread-safety: call from any thread. Each function takes one Core lock at a time, only to copy or
// replace a value (config, manifest, adapter-digest memo, running model, status channel). Hashing a
// user adapter file happens outside every lock, synchronously on the caller's thread, and only when
// the memo does not already hold its digest; a task that must not block (the bridge's) uses the
// *_off_thread forms, which hash on the blocking pool. settings_model_descriptor never takes the
// running-model lock, so the model switch may call it while holding that lock.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "core/model_descriptor.h"
#include "models/adapters.h"
#include "runtime/runtime_status.h"

namespace tessarin::core {

struct Core;

// The profile whose id equals the `model` setting byte for byte, else the first one ("vexil-1.1").
[[nodiscard]] const models::AdapterProfile& selected_profile(const Core& core);

// What the current settings ask for; may read and hash a file, never fails:
// - adapter_path empty: the selected profile with its resolved file ("downloaded" with the model-list
//   entry's digest as written there, "built-in" with the profile's digest), or source "none";
// - adapter_path not an existing regular file, or not ending in ".gguf" in any ASCII letter case (the
//   whole path is tested, not trimmed): the selected profile with source "none";
// - otherwise the file's digest (from the memo when path, size and modification time match): a copy of
//   a built-in adapter gives that adapter's profile with source "settings", any other file the custom
//   descriptor; unreadable metadata, a time before 1970 or a failed read give the custom descriptor
//   without a digest and leave the memo alone.
[[nodiscard]] ModelDescriptor settings_model_descriptor(Core& core);

// Puts the digest of the user adapter file that the settings name into the memo, hashing the file on
// `blocking` (the blocking pool) when the memo does not hold it yet, so that the descriptor lookups that
// follow find it there instead of reading the file on the caller's thread. One file is hashed at a time;
// a task that arrives meanwhile waits for that digest. Does nothing when the settings name no usable
// file; a file that cannot be read leaves the memo as it was.
[[nodiscard]] boost::asio::awaitable<void> remember_adapter_digest(std::shared_ptr<Core> core,
                                                                   boost::asio::any_io_executor blocking);

// settings_model_descriptor() for a task that must not wait for the disk: a user adapter file is hashed
// on `blocking` while the task waits holding nothing, never on the task's own thread.
[[nodiscard]] boost::asio::awaitable<ModelDescriptor> settings_model_descriptor_off_thread(
    std::shared_ptr<Core> core, boost::asio::any_io_executor blocking);

// The descriptor recorded by the last start while the server is starting or ready; otherwise (also
// when none is recorded) the settings descriptor.
[[nodiscard]] ModelDescriptor active_model_descriptor(Core& core);
// The same, with the settings descriptor worked out as settings_model_descriptor_off_thread does.
[[nodiscard]] boost::asio::awaitable<ModelDescriptor> active_model_descriptor_off_thread(
    std::shared_ptr<Core> core, boost::asio::any_io_executor blocking);

// A copy of the model server's published status.
[[nodiscard]] runtime::RuntimeStatus read_runtime_status(const Core& core);

// One object per built-in profile, in table order: "id", "name", "formal", "version", "newest" and
// "default" (true only for "vexil-1.1"), "installed", "source" ("downloaded", "built-in" or null),
// "size" (the resolved file's size now, or null) and "selected" (the id equals `selected`'s).
[[nodiscard]] nlohmann::json model_list_json(const Core& core, const models::AdapterProfile& selected);

}  // namespace tessarin::core
