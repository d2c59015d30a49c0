// Builds a GGUF file (version 3, alignment 32) in memory: metadata pairs, then a table of tensors, then
// their data, each tensor starting on a multiple of 32 bytes from the start of the data section, which
// itself starts on a multiple of 32 in the file. Pairs and tensors are written in the order they were
// added, and every number little-endian, so the same calls give the same bytes on every machine.
// Not thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin::testing {

class GgufWriter {
 public:
  void add_string(std::string_view key, std::string_view value);
  void add_u32(std::string_view key, uint32_t value);
  void add_f32(std::string_view key, float value);
  void add_bool(std::string_view key, bool value);
  void add_i32_array(std::string_view key, std::span<const int32_t> values);
  void add_string_array(std::string_view key, std::span<const std::string> values);

  // `dims` in ggml order (the row length first); `values` holds their product of elements, row after
  // row. F16 rounds each value to the nearest binary16 (ties to even). Throws std::invalid_argument
  // when the counts disagree or a value does not fit in binary16.
  void add_tensor_f32(std::string_view name, std::span<const uint64_t> dims, std::span<const float> values);
  void add_tensor_f16(std::string_view name, std::span<const uint64_t> dims, std::span<const float> values);

  // The whole file.
  [[nodiscard]] std::string bytes() const;

 private:
  struct Tensor {
    std::string name;
    std::vector<uint64_t> dims;
    uint32_t type;     // ggml type: 0 F32, 1 F16
    std::string data;  // unpadded
  };
  void add_tensor(std::string_view name, std::span<const uint64_t> dims, uint32_t type, std::string data,
                  size_t element_count);

  uint64_t pair_count_ = 0;
  std::string pairs_;  // the encoded metadata pairs
  std::vector<Tensor> tensors_;
};

// The IEEE binary16 bits nearest to `value` (ties to even). Throws std::invalid_argument when the value
// is not finite or rounds beyond the largest binary16 (65504).
[[nodiscard]] uint16_t binary16_bits(float value);

}  // namespace tessarin::testing
