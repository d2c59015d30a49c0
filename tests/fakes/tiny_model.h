// A tiny model in the Llama 3 layout and two LoRA adapters for it, as GGUF files that a real llama.cpp
// server loads in a fraction of a second: a vocabulary of the 256 bytes, the five chat markers (one token
// each) and eight merges; two layers of width 64; F16 matrices. Its weights come from a fixed-seed
// generator of our own and integer arithmetic, so every machine writes the same bytes. A larger shape of
// the same model, whose tokens take milliseconds, is for measuring a real server's speed.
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

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessarin::testing {

enum class TinyAdapter { kVexil11, kVexil10 };

// The base model's size; the defaults are the test model's, and the adapters fit only those. Attention
// has 4 heads up to width 512 and heads of 128 dimensions (Llama 3's) beyond. A wider model has smaller
// random weights, so that it keeps the same preference for characters.
struct TinyShape {
  uint64_t width = 64;  // embedding length
  uint64_t feed_forward = 128;
  uint32_t layers = 2;
};

// Empty when a model of that shape can be written, else what is wrong with it: a zero, a width that is not
// a multiple of 8 up to 512 or of 128 beyond (rotary positions need heads of even size), or a file of
// 4 GiB or more.
[[nodiscard]] std::string tiny_shape_problem(const TinyShape& shape);

// The file's bytes (about 235 KiB for the default model, 17 KiB for an adapter). Throws
// std::invalid_argument with tiny_shape_problem() for a shape that cannot be written.
[[nodiscard]] std::string tiny_base_model_bytes(const TinyShape& shape = {});
[[nodiscard]] std::string tiny_adapter_bytes(TinyAdapter which);

// The name the program gives the adapter file: "llama-vexil-1.1-lora.gguf" or "llama-vexil-1.0-lora.gguf".
[[nodiscard]] std::string_view tiny_adapter_file_name(TinyAdapter which);

// Write the file at `path` (created or replaced; its folder must exist). Throw std::runtime_error with
// the path when it cannot be written.
void write_tiny_base_model(const std::filesystem::path& path, const TinyShape& shape = {});
void write_tiny_adapter(const std::filesystem::path& path, TinyAdapter which);

}  // namespace tessarin::testing
