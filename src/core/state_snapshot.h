// The state snapshot: the one JSON object from which the window's page draws everything it shows (the
// answer of get_state, and of the commands that change settings or the model), and the bridge's feature
// list. Built on demand and owned by the caller; nothing is kept between calls.
//
// A snapshot is a series of reads of independently locked parts of the Core, one lock at a time, never
// nested; it is not one atomic picture. It changes state in two places only: the adapter digest memo
// (model_selection.h) and an expired pairing code while the pairing window is open, which it renews.
// Thread-safety: call from any task or thread; several snapshots may run at once.
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "base/clock.h"

namespace tessarin::core {

struct Core;
struct PairingWindow;

// ["plan-model"]: what the bridge offers beyond the basic plan request.
[[nodiscard]] nlohmann::json features_json();

// The snapshot as a value tree (keys in ascending byte order at every level), with exactly these 24
// keys: active_model, adapter_file, adapter_source, bridge_port, counts, data_dir, features, files,
// formal_model, license_accepted, local_adapter_missing, log, manifest_error, model, model_pending,
// models, paired, pairing, runtime, selected_model, settings, variants, version, vulkan_failed.
// Never fails: what cannot be read shows as null or 0. `now` is read once, under the pairing lock.
[[nodiscard]] nlohmann::json state_snapshot(Core& core, const std::function<MonoTime()>& now);
[[nodiscard]] inline nlohmann::json state_snapshot(Core& core) {
  return state_snapshot(core, [] { return MonoClock::now(); });
}

// The "pairing" member for `window` at `now`: null unless the window is open; otherwise, after renewing
// a code that has expired (refresh_pairing_code), {"code", "open_seconds_left", "seconds_left"} with the
// remaining times truncated to whole seconds, never negative. REQUIRES: the Core's pairing lock is held.
[[nodiscard]] nlohmann::json pairing_json(PairingWindow& window, MonoTime now);

}  // namespace tessarin::core
