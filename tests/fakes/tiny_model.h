// A tiny model in the Llama 3 layout and two LoRA adapters for it, as GGUF files that a real llama.cpp
// server loads in a fraction of a second: a vocabulary of the 256 bytes, the five chat markers (one token
// each) and eight merges; two layers of width 64; F16 matrices. Its weights come from a fixed-seed
// generator of our own and integer arithmetic, so every machine writes the same bytes.
//
// The weights are random except for a fixed preference for a few characters (`"` over `}` and `]` over
// <|eot_id|> over letters and space; high bytes, control bytes and the header markers never), so a
// completion constrained by a JSON schema ends soon in valid JSON; greedy sampling with a schema that
// requires `message` and `actions` gives {"message" :"","actions" : [""]}.
//
// The two adapters, one for each built-in model (Llama-Vexil 1.1 and 1.0), put rank 8 on attn_q and attn_v
// of both layers, with random weights of their own that move the logits (and the action a greedy strict
// plan picks) without changing that preference. They are the default build's adapter files
// (resources/adapters/).
// Thread-safe: pure functions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessarin::testing {

enum class TinyAdapter { kVexil11, kVexil10 };

// The file's bytes (about 235 KiB for the model, 17 KiB for an adapter).
[[nodiscard]] std::string tiny_base_model_bytes();
[[nodiscard]] std::string tiny_adapter_bytes(TinyAdapter which);

// The name the program gives the adapter file: "llama-vexil-1.1-lora.gguf" or "llama-vexil-1.0-lora.gguf".
[[nodiscard]] std::string_view tiny_adapter_file_name(TinyAdapter which);

// Write the file at `path` (created or replaced; its folder must exist). Throw std::runtime_error with
// the path when it cannot be written.
void write_tiny_base_model(const std::filesystem::path& path);
void write_tiny_adapter(const std::filesystem::path& path, TinyAdapter which);

}  // namespace tessarin::testing
