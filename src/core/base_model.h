// Whether the base model is on disk and proven: the condition under which the model server may start.
// Thread-safe: takes the manifest lock only to copy the list entry; never hashes.
#pragma once

namespace tessarin::core {

struct Core;

// True when the model list in force has an entry "base" and its file in the models folder is verified
// by its marker (size and modification time match; no hashing).
[[nodiscard]] bool base_model_ready(const Core& core);

}  // namespace tessarin::core
