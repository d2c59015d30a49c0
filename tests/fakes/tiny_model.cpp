#include "fakes/tiny_model.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

#include "fakes/gguf_writer.h"

namespace tessarin::testing {
namespace {

constexpr TinyShape kAdapterShape;  // the adapters fit the default model only
constexpr uint64_t kRank = 8;        // of the adapters
constexpr double kSigma = 0.02;
// Measured with a real server: each adapter moves the top log-probability by about 0.1 and picks another
// action under the strict plan schema; more than that and sampled answers start to run past their limit.
constexpr double kAdapterSigma = 0.07;

constexpr int32_t kBos = 256;
constexpr int32_t kEndOfText = 257;
constexpr int32_t kStartHeader = 258;
constexpr int32_t kEndHeader = 259;
constexpr int32_t kEot = 260;
constexpr std::array<std::string_view, 5> kMarkers = {"<|begin_of_text|>", "<|end_of_text|>",
                                                      "<|start_header_id|>", "<|end_header_id|>", "<|eot_id|>"};
// In GPT-2's byte-to-character spelling: Ġ is the space, Ċ the line feed.
constexpr std::array<std::string_view, 8> kMerges = {"Ġ t", "h e", "Ġ a", "i n", "e r", "o n", "Ġt he", "Ċ Ċ"};
constexpr uint64_t kVocabulary = 256 + kMarkers.size() + kMerges.size();

uint64_t head_count(const TinyShape& shape) { return shape.width <= 512 ? 4 : shape.width / 128; }

// The random weights' spread: kSigma at the default width, less when wider, so that what the layers add to
// the hidden state stays as small next to dimension 0 and the preference holds. sqrt is correctly
// rounded, so every machine gets the same number.
double weight_sigma(const TinyShape& shape) {
  return kSigma * std::sqrt(static_cast<double>(TinyShape{}.width) / static_cast<double>(shape.width));
}

// Llama 3's chat template: BOS, then per message the role between the header markers, two line feeds, the
// trimmed content and <|eot_id|>; the assistant header when a generation prompt is asked.
constexpr std::string_view kChatTemplate =
    "{% set loop_messages = messages %}{% for message in loop_messages %}"
    "{% set content = '<|start_header_id|>' + message['role'] + '<|end_header_id|>\n\n' + "
    "message['content'] | trim + '<|eot_id|>' %}"
    "{% if loop.index0 == 0 %}{% set content = bos_token + content %}{% endif %}{{ content }}{% endfor %}"
    "{% if add_generation_prompt %}{{ '<|start_header_id|>assistant<|end_header_id|>\n\n' }}{% endif %}";

// splitmix64 with a sum of four uniform 16-bit draws for a bell-shaped value: no library distribution and
// no floating-point function whose last bit could differ between machines.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }

  // Mean 0, standard deviation `sigma`.
  float bell(double sigma) {
    const uint64_t word = next();
    int64_t sum = 0;
    for (int i = 0; i < 4; ++i) sum += static_cast<int64_t>((word >> (16 * i)) & 0xffffu);
    constexpr double kMean = 131070.0;   // 4 * 65535 / 2
    constexpr double kSpread = 37837.2;  // sqrt(4 * (65536^2 - 1) / 12)
    return static_cast<float>((static_cast<double>(sum) - kMean) * (sigma / kSpread));
  }

  std::vector<float> bells(uint64_t count, double sigma) {
    std::vector<float> values(count);
    for (float& value : values) value = bell(sigma);
    return values;
  }

 private:
  uint64_t state_;
};

// GPT-2's spelling of a byte as a token: printable Latin-1 bytes stand for themselves, the others are
// the characters from U+0100 on, in byte order.
std::string byte_token_text(unsigned byte) {
  const auto printable = [](unsigned b) { return (b >= 0x21 && b <= 0x7e) || (b >= 0xa1 && b <= 0xac) || b >= 0xae; };
  unsigned code_point = byte;
  if (!printable(byte)) {
    code_point = 0x100;
    for (unsigned b = 0; b < byte; ++b) code_point += printable(b) ? 0 : 1;
  }
  if (code_point < 0x80) return std::string(1, static_cast<char>(code_point));
  return {static_cast<char>(0xc0 | (code_point >> 6)), static_cast<char>(0x80 | (code_point & 0x3f))};
}

// The logit the final layer gives `token` through dimension 0 of the hidden state.
float preferred_logit(int32_t token) {
  if (token == '"') return 5.0f;
  if (token == '}' || token == ']') return 4.5f;
  if (token == kEot) return 4.0f;
  if ((token >= 'a' && token <= 'z') || token == ' ') return 3.0f;
  if (token == '\t' || token == '\n') return 0.0f;
  if (token < 0x20 || (token >= 0x7f && token < 256)) return -20.0f;
  if (token == kBos || token == kEndOfText || token == kStartHeader || token == kEndHeader) return -20.0f;
  return 0.0f;  // other ASCII and the merges
}

void add_vocabulary(GgufWriter& gguf) {
  std::vector<std::string> tokens;
  std::vector<int32_t> types;
  for (unsigned byte = 0; byte < 256; ++byte) {
    tokens.push_back(byte_token_text(byte));
    types.push_back(1);  // normal
  }
  for (const std::string_view marker : kMarkers) {
    tokens.emplace_back(marker);
    types.push_back(3);  // control
  }
  std::vector<std::string> merges;
  for (const std::string_view merge : kMerges) {
    merges.emplace_back(merge);
    std::string merged(merge);
    merged.erase(merged.find(' '), 1);
    tokens.push_back(std::move(merged));
    types.push_back(1);
  }
  gguf.add_string("tokenizer.ggml.model", "gpt2");
  gguf.add_string("tokenizer.ggml.pre", "llama-bpe");
  gguf.add_string_array("tokenizer.ggml.tokens", tokens);
  gguf.add_i32_array("tokenizer.ggml.token_type", types);
  gguf.add_string_array("tokenizer.ggml.merges", merges);
  gguf.add_u32("tokenizer.ggml.bos_token_id", kBos);
  gguf.add_u32("tokenizer.ggml.eos_token_id", kEot);
  gguf.add_u32("tokenizer.ggml.eot_token_id", kEot);
  gguf.add_bool("tokenizer.ggml.add_bos_token", true);
  gguf.add_bool("tokenizer.ggml.add_eos_token", false);
  gguf.add_string("tokenizer.chat_template", kChatTemplate);
}

// Rows of `width` values, one per token: `first(token)` in dimension 0, small random values elsewhere.
std::vector<float> token_rows(Rng& rng, uint64_t width, double sigma, const std::function<float(int32_t)>& first) {
  std::vector<float> values;
  values.reserve(kVocabulary * width);
  for (int32_t token = 0; token < static_cast<int32_t>(kVocabulary); ++token) {
    values.push_back(first(token));
    for (uint64_t i = 1; i < width; ++i) values.push_back(rng.bell(sigma));
  }
  return values;
}

void add_layer(GgufWriter& gguf, Rng& rng, const TinyShape& shape, uint32_t layer) {
  const uint64_t width = shape.width;
  const uint64_t feed_forward = shape.feed_forward;
  const double sigma = weight_sigma(shape);
  const std::string prefix = "blk." + std::to_string(layer) + ".";
  const std::vector<float> ones(width, 1.0f);
  const std::array<uint64_t, 1> norm{width};
  const std::array<uint64_t, 2> square{width, width};
  const std::array<uint64_t, 2> widen{width, feed_forward};
  const std::array<uint64_t, 2> narrow{feed_forward, width};
  gguf.add_tensor_f32(prefix + "attn_norm.weight", norm, ones);
  for (const char* name : {"attn_q", "attn_k", "attn_v", "attn_output"}) {
    gguf.add_tensor_f16(prefix + name + ".weight", square, rng.bells(width * width, sigma));
  }
  gguf.add_tensor_f32(prefix + "ffn_norm.weight", norm, ones);
  gguf.add_tensor_f16(prefix + "ffn_gate.weight", widen, rng.bells(width * feed_forward, sigma));
  gguf.add_tensor_f16(prefix + "ffn_up.weight", widen, rng.bells(width * feed_forward, sigma));
  gguf.add_tensor_f16(prefix + "ffn_down.weight", narrow, rng.bells(feed_forward * width, sigma));
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("could not write " + path.string());
}

}  // namespace

std::string tiny_shape_problem(const TinyShape& shape) {
  if (shape.width == 0 || shape.feed_forward == 0 || shape.layers == 0) return "every size must be at least 1";
  if (shape.width <= 512 ? shape.width % 8 != 0 : shape.width % 128 != 0) {
    return "the width must be a multiple of 8 up to 512 (4 heads of even size) and of 128 beyond";
  }
  // In floating point so that absurd sizes cannot wrap around.
  const double width = static_cast<double>(shape.width);
  const double parameters = 2.0 * kVocabulary * width +
                            shape.layers * (4.0 * width * width + 3.0 * width * static_cast<double>(shape.feed_forward));
  if (2.0 * parameters >= 4.0 * 1024 * 1024 * 1024) return "the model would take 4 GiB or more";
  return {};
}

std::string tiny_base_model_bytes(const TinyShape& shape) {
  if (std::string problem = tiny_shape_problem(shape); !problem.empty()) throw std::invalid_argument(problem);
  GgufWriter gguf;
  gguf.add_string("general.architecture", "llama");
  gguf.add_string("general.type", "model");
  gguf.add_string("general.name", "Tessarin tiny test model");
  gguf.add_u32("general.file_type", 1);  // mostly F16
  gguf.add_u32("llama.vocab_size", kVocabulary);
  gguf.add_u32("llama.context_length", 8192);
  const uint64_t heads = head_count(shape);
  gguf.add_u32("llama.embedding_length", static_cast<uint32_t>(shape.width));
  gguf.add_u32("llama.block_count", shape.layers);
  gguf.add_u32("llama.feed_forward_length", static_cast<uint32_t>(shape.feed_forward));
  gguf.add_u32("llama.attention.head_count", static_cast<uint32_t>(heads));
  gguf.add_u32("llama.attention.head_count_kv", static_cast<uint32_t>(heads));
  gguf.add_u32("llama.rope.dimension_count", static_cast<uint32_t>(shape.width / heads));
  gguf.add_f32("llama.rope.freq_base", 500000.0f);
  gguf.add_f32("llama.attention.layer_norm_rms_epsilon", 1e-5f);
  add_vocabulary(gguf);

  Rng rng(0x7e55a2e1u);
  const std::array<uint64_t, 2> per_token{shape.width, kVocabulary};
  const double sigma = weight_sigma(shape);
  gguf.add_tensor_f16("token_embd.weight", per_token,
                      token_rows(rng, shape.width, sigma, [](int32_t) { return 1.0f; }));
  for (uint32_t layer = 0; layer < shape.layers; ++layer) add_layer(gguf, rng, shape, layer);
  gguf.add_tensor_f32("output_norm.weight", std::array<uint64_t, 1>{shape.width},
                      std::vector<float>(shape.width, 1.0f));
  // The final norm scales the embeddings' 1.0 in dimension 0 to about sqrt(width), 8 at the default width.
  const auto norm_gain = static_cast<float>(std::sqrt(static_cast<double>(shape.width)));
  gguf.add_tensor_f16("output.weight", per_token, token_rows(rng, shape.width, sigma, [norm_gain](int32_t token) {
                        return preferred_logit(token) / norm_gain;
                      }));
  return gguf.bytes();
}

std::string tiny_adapter_bytes(TinyAdapter which) {
  const bool is_newest = which == TinyAdapter::kVexil11;
  GgufWriter gguf;
  gguf.add_string("general.architecture", "llama");
  gguf.add_string("general.type", "adapter");
  gguf.add_string("general.name", is_newest ? "Tiny test adapter for Llama-Vexil 1.1"
                                            : "Tiny test adapter for Llama-Vexil 1.0");
  gguf.add_string("general.description",
                  "Random weights for the test tree's tiny model, for development and tests; "
                  "a release is built with the maker's adapter files.");
  gguf.add_string("adapter.type", "lora");
  gguf.add_f32("adapter.lora.alpha", 16.0f);

  Rng rng(is_newest ? 0x11a0a11u : 0x10a0a10u);
  const std::array<uint64_t, 2> down{kAdapterShape.width, kRank};  // lora_a: [n_in, rank]
  const std::array<uint64_t, 2> up{kRank, kAdapterShape.width};    // lora_b: [rank, n_out]
  for (uint32_t layer = 0; layer < kAdapterShape.layers; ++layer) {
    for (const char* target : {"attn_q", "attn_v"}) {
      const std::string name = "blk." + std::to_string(layer) + "." + target + ".weight";
      gguf.add_tensor_f32(name + ".lora_a", down, rng.bells(kAdapterShape.width * kRank, kAdapterSigma));
      gguf.add_tensor_f32(name + ".lora_b", up, rng.bells(kRank * kAdapterShape.width, kAdapterSigma));
    }
  }
  return gguf.bytes();
}

std::string_view tiny_adapter_file_name(TinyAdapter which) {
  return which == TinyAdapter::kVexil11 ? "llama-vexil-1.1-lora.gguf" : "llama-vexil-1.0-lora.gguf";
}

void write_tiny_base_model(const std::filesystem::path& path, const TinyShape& shape) {
  write_file(path, tiny_base_model_bytes(shape));
}

void write_tiny_adapter(const std::filesystem::path& path, TinyAdapter which) {
  write_file(path, tiny_adapter_bytes(which));
}

}  // namespace tessarin::testing
