// The tiny test model and its adapters (tests/fakes/tiny_model.h). The default build's adapter files are
// its adapters, so that the adapter table, the staged adapters and what a real model server loads in the
// end-to-end tests agree: the committed files must be what the generator writes. And the generated files
// must hold together the way llama.cpp checks them (a server refuses a model or adapter that breaks this).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/tiny_model.h"
#include "support/temp_dir.h"

namespace tessarin::testing {
namespace {

const std::filesystem::path kCommittedAdapters = std::filesystem::path(TESSARIN_SOURCE_DIR) / "resources" / "adapters";
constexpr TinyAdapter kAdapters[] = {TinyAdapter::kVexil11, TinyAdapter::kVexil10};

TEST(TinyModelTest, DefaultAdapterFilesAreWhatTheGeneratorWrites) {
  for (const TinyAdapter which : kAdapters) {
    const auto path = kCommittedAdapters / tiny_adapter_file_name(which);
    const std::string committed = read_file(path);
    const std::string generated = tiny_adapter_bytes(which);
    const auto first_difference = std::ranges::mismatch(committed, generated).in1 - committed.begin();
    EXPECT_TRUE(committed == generated)
        << path << " (" << committed.size() << " bytes) differs from the generator's output ("
        << generated.size() << " bytes) from byte " << first_difference
        << " on; run `make adapters` and commit the files";
  }
  EXPECT_NE(tiny_adapter_bytes(TinyAdapter::kVexil11), tiny_adapter_bytes(TinyAdapter::kVexil10));
}

// Runs the program, as the tests start it, once for each of its commands.
TEST(TinyModelTest, MakeTinyModelWritesTheSameFiles) {
  TempDir dir;
  const std::string program = TESSARIN_MAKE_TINY_MODEL;
  const auto run = [&](const std::string& args) {
    return std::system((program + " " + args + " 2>/dev/null").c_str());
  };
  ASSERT_EQ(run("adapters " + dir.path().string()), 0);
  ASSERT_EQ(run("base " + (dir / "base.gguf").string()), 0);
  ASSERT_EQ(run("adapter 1.0 " + (dir / "one.gguf").string()), 0);
  for (const TinyAdapter which : kAdapters) {
    EXPECT_EQ(read_file(dir / tiny_adapter_file_name(which)), tiny_adapter_bytes(which));
  }
  EXPECT_EQ(read_file(dir / "base.gguf"), tiny_base_model_bytes());
  EXPECT_EQ(read_file(dir / "one.gguf"), tiny_adapter_bytes(TinyAdapter::kVexil10));
  EXPECT_NE(run("base " + (dir / "missing" / "base.gguf").string()), 0);
  EXPECT_NE(run("adapter 2.0 " + (dir / "two.gguf").string()), 0);
}

// A strict reader of the parts of GGUF that the generator writes.
struct Gguf {
  struct Value {
    uint32_t type = 0;
    uint32_t element_type = 0;  // arrays
    std::vector<std::string> items;  // a string, each string of an array, or each raw number
  };
  struct Tensor {
    std::vector<uint64_t> dims;
    uint32_t type = 0;
    uint64_t offset = 0;
  };
  std::map<std::string, Value> pairs;
  std::map<std::string, Tensor> tensors;
  std::vector<std::string> tensor_order;
  size_t table_end = 0;  // end of the tensor table; zeros from here up to data_offset
  size_t data_offset = 0;

  std::string text(const std::string& key) const { return pairs.at(key).items.at(0); }
  uint32_t u32(const std::string& key) const {
    uint32_t value = 0;
    std::memcpy(&value, pairs.at(key).items.at(0).data(), sizeof value);
    return value;
  }
};

class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  std::string take(size_t n) {
    if (n > bytes_.size() - at_) throw std::runtime_error("read past the end at " + std::to_string(at_));
    at_ += n;
    return bytes_.substr(at_ - n, n);
  }
  template <class T>
  T number() {
    T value;
    std::memcpy(&value, take(sizeof value).data(), sizeof value);
    return value;
  }
  std::string string() { return take(number<uint64_t>()); }
  size_t at() const { return at_; }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

std::string read_item(Reader& reader, uint32_t type) {
  static const std::map<uint32_t, size_t> kSizes = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 4},
                                                    {6, 4}, {7, 1}, {10, 8}, {11, 8}, {12, 8}};
  if (type == 8) return reader.string();
  if (!kSizes.contains(type)) throw std::runtime_error("bad value type " + std::to_string(type));
  return reader.take(kSizes.at(type));
}

Gguf parse_gguf(const std::string& bytes) {
  Reader reader(bytes);
  Gguf gguf;
  if (reader.take(4) != "GGUF" || reader.number<uint32_t>() != 3) throw std::runtime_error("not GGUF 3");
  const auto tensor_count = reader.number<uint64_t>();
  const auto pair_count = reader.number<uint64_t>();
  for (uint64_t i = 0; i < pair_count; ++i) {
    const std::string key = reader.string();
    Gguf::Value value;
    value.type = reader.number<uint32_t>();
    if (value.type == 9) {
      value.element_type = reader.number<uint32_t>();
      for (auto n = reader.number<uint64_t>(); n > 0; --n) value.items.push_back(read_item(reader, value.element_type));
    } else {
      value.items.push_back(read_item(reader, value.type));
    }
    if (!gguf.pairs.emplace(key, std::move(value)).second) throw std::runtime_error("duplicate key " + key);
  }
  for (uint64_t i = 0; i < tensor_count; ++i) {
    const std::string name = reader.string();
    Gguf::Tensor tensor;
    for (auto n = reader.number<uint32_t>(); n > 0; --n) tensor.dims.push_back(reader.number<uint64_t>());
    tensor.type = reader.number<uint32_t>();
    tensor.offset = reader.number<uint64_t>();
    if (!gguf.tensors.emplace(name, tensor).second) throw std::runtime_error("duplicate tensor " + name);
    gguf.tensor_order.push_back(name);
  }
  gguf.table_end = reader.at();
  gguf.data_offset = (gguf.table_end + 31) / 32 * 32;
  return gguf;
}

// What llama.cpp demands of the data section: it starts after zeros up to a multiple of 32, each tensor
// where the previous one ends, padded to 32 bytes, and the file ends with the last one's padding.
void expect_tensors_laid_out(const Gguf& gguf, const std::string& bytes) {
  EXPECT_EQ(bytes.substr(gguf.table_end, gguf.data_offset - gguf.table_end),
            std::string(gguf.data_offset - gguf.table_end, '\0'));
  uint64_t expected_offset = 0;
  for (const std::string& name : gguf.tensor_order) {
    const Gguf::Tensor& tensor = gguf.tensors.at(name);
    ASSERT_TRUE(tensor.type == 0 || tensor.type == 1) << name;
    uint64_t size = tensor.type == 0 ? 4 : 2;
    for (const uint64_t dim : tensor.dims) size *= dim;
    EXPECT_EQ(tensor.offset, expected_offset) << name;
    expected_offset += (size + 31) / 32 * 32;
  }
  EXPECT_EQ(bytes.size(), gguf.data_offset + expected_offset);
}

// Keys whose types llama.cpp checks when it loads the model.
void expect_key_types(const Gguf& gguf, const std::vector<std::string>& keys, uint32_t type) {
  for (const std::string& key : keys) {
    ASSERT_TRUE(gguf.pairs.contains(key)) << key;
    EXPECT_EQ(gguf.pairs.at(key).type, type) << key;
  }
}

// Where the table says a tensor's data is, its known values are: the norms are all 1.0 (F32) and every
// token embedding starts with 1.0 (F16 0x3c00).
void expect_known_values_in_place(const Gguf& gguf, const std::string& bytes) {
  const auto data = [&](const std::string& name) {
    return std::string_view(bytes).substr(gguf.data_offset + gguf.tensors.at(name).offset);
  };
  constexpr std::string_view kF32One("\x00\x00\x80\x3f", 4);
  constexpr std::string_view kF16One("\x00\x3c", 2);
  for (const std::string& name : gguf.tensor_order) {
    if (!name.ends_with("norm.weight")) continue;
    for (uint64_t i = 0; i < gguf.tensors.at(name).dims.at(0); ++i) {
      ASSERT_EQ(data(name).substr(4 * i, 4), kF32One) << name << " [" << i << "]";
    }
  }
  const auto& embedding = gguf.tensors.at("token_embd.weight").dims;
  for (uint64_t token = 0; token < embedding.at(1); ++token) {
    ASSERT_EQ(data("token_embd.weight").substr(2 * embedding.at(0) * token, 2), kF16One) << token;
  }
}

TEST(TinyModelTest, BaseModelHoldsTogether) {
  const std::string bytes = tiny_base_model_bytes();
  const Gguf gguf = parse_gguf(bytes);
  expect_tensors_laid_out(gguf, bytes);
  expect_known_values_in_place(gguf, bytes);
  expect_key_types(gguf, {"general.file_type", "llama.vocab_size", "llama.context_length", "llama.embedding_length",
                          "llama.block_count", "llama.feed_forward_length", "llama.attention.head_count",
                          "llama.attention.head_count_kv", "llama.rope.dimension_count",
                          "tokenizer.ggml.bos_token_id", "tokenizer.ggml.eos_token_id", "tokenizer.ggml.eot_token_id"},
                   4);
  expect_key_types(gguf, {"llama.rope.freq_base", "llama.attention.layer_norm_rms_epsilon"}, 6);
  expect_key_types(gguf, {"tokenizer.ggml.add_bos_token", "tokenizer.ggml.add_eos_token"}, 7);
  expect_key_types(gguf, {"tokenizer.ggml.tokens", "tokenizer.ggml.token_type", "tokenizer.ggml.merges"}, 9);
  EXPECT_EQ(gguf.text("general.architecture"), "llama");

  const auto& tokens = gguf.pairs.at("tokenizer.ggml.tokens").items;
  const uint32_t vocabulary = gguf.u32("llama.vocab_size");
  EXPECT_EQ(tokens.size(), vocabulary);
  EXPECT_EQ(gguf.pairs.at("tokenizer.ggml.token_type").items.size(), vocabulary);
  EXPECT_EQ(gguf.tensors.at("token_embd.weight").dims, (std::vector<uint64_t>{64, vocabulary}));
  EXPECT_EQ(gguf.tensors.at("output.weight").dims, (std::vector<uint64_t>{64, vocabulary}));
  EXPECT_EQ(tokens.at(gguf.u32("tokenizer.ggml.bos_token_id")), "<|begin_of_text|>");
  EXPECT_EQ(tokens.at(gguf.u32("tokenizer.ggml.eot_token_id")), "<|eot_id|>");
  EXPECT_EQ(tokens.at(' '), "Ġ");
  EXPECT_EQ(tokens.at('\n'), "Ċ");
  // Every merge joins two tokens into a third.
  for (const std::string& merge : gguf.pairs.at("tokenizer.ggml.merges").items) {
    const auto space = merge.find(' ');
    const auto known = [&](const std::string& token) { return std::ranges::find(tokens, token) != tokens.end(); };
    EXPECT_TRUE(known(merge.substr(0, space)) && known(merge.substr(space + 1)) &&
                known(merge.substr(0, space) + merge.substr(space + 1)))
        << merge;
  }
}

TEST(TinyModelTest, AdaptersFitTheBaseModel) {
  const Gguf base = parse_gguf(tiny_base_model_bytes());
  for (const TinyAdapter which : kAdapters) {
    const std::string bytes = tiny_adapter_bytes(which);
    const Gguf adapter = parse_gguf(bytes);
    expect_tensors_laid_out(adapter, bytes);
    EXPECT_EQ(adapter.text("general.type"), "adapter");
    EXPECT_EQ(adapter.text("adapter.type"), "lora");
    EXPECT_EQ(adapter.text("general.architecture"), base.text("general.architecture"));
    expect_key_types(adapter, {"adapter.lora.alpha"}, 6);
    EXPECT_EQ(adapter.text("general.name"), which == TinyAdapter::kVexil11 ? "Tiny test adapter for Llama-Vexil 1.1"
                                                                          : "Tiny test adapter for Llama-Vexil 1.0");
    // lora_a is [n_in, rank] and lora_b [rank, n_out] of a base matrix [n_in, n_out].
    EXPECT_EQ(adapter.tensors.size(), 8u);
    for (const auto& [name, tensor] : adapter.tensors) {
      if (!name.ends_with(".lora_a")) continue;
      const std::string target = name.substr(0, name.size() - 7);
      ASSERT_TRUE(base.tensors.contains(target)) << name;
      ASSERT_TRUE(adapter.tensors.contains(target + ".lora_b")) << name;
      const auto& matrix = base.tensors.at(target).dims;
      const auto& b = adapter.tensors.at(target + ".lora_b").dims;
      EXPECT_EQ(tensor.dims, (std::vector<uint64_t>{matrix.at(0), 8})) << name;
      EXPECT_EQ(b, (std::vector<uint64_t>{8, matrix.at(1)})) << name;
    }
  }
}

}  // namespace
}  // namespace tessarin::testing
