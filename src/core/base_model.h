// Whether the model server may start: the licence is accepted and the base model is on disk and proven.
// The one home of that rule; every start (the start-up, a finished download, a model switch, the
// commands) asks here. Thread-safe: takes the config and manifest locks only to copy a value; never
// hashes.
#pragma once

#include <optional>

namespace tessarin::core {

struct Core;

// True when the model list in force has an entry "base" and its file in the models folder is verified
// by its marker (size and modification time match; no hashing).
[[nodiscard]] bool base_model_ready(const Core& core);

// Why the model server may not start.
enum class StartRefusal {
  kLicenceNotAccepted,  // the Config holds no licence acceptance
  kBaseModelMissing,    // base_model_ready is false
};

// Nothing when the model server may start; otherwise the first refusal, the licence before the base
// model. A caller that refuses in another order asks base_model_ready itself first.
[[nodiscard]] std::optional<StartRefusal> server_start_refusal(const Core& core);

// True when server_start_refusal gives nothing.
[[nodiscard]] bool may_start_server(const Core& core);

}  // namespace tessarin::core
