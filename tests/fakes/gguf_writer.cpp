/*
 * Builds GGUF bytes in two stages. Each add_ call encodes its metadata pair straight into pairs_
 * and counts it, while tensors are kept with their little-endian element bytes. bytes() then joins
 * the header, the pairs, a tensor table whose offsets it works out, and the padded data. It can be
 * called at any time and reflects the adds made so far. binary16_bits turns floats into
 * half-precision bits for the F16 tensors.
 */
#include "fakes/gguf_writer.h"

#include <bit>
#include <cmath>
#include <stdexcept>

namespace tessarin::testing {
namespace {

// The data section start and every tensor offset are rounded up to this; the offsets bytes()
// writes only match the data if pad() uses the same value.
constexpr size_t kAlignment = 32;

// Value types of metadata pairs.
enum : uint32_t { kU32 = 4, kI32 = 5, kF32 = 6, kBool = 7, kString = 8, kArray = 9 };
// Tensor element types (ggml's numbering).
enum : uint32_t { kTensorF32 = 0, kTensorF16 = 1 };

// Emits the lowest byte first by shifting 8*i bits, so the output is little-endian on any host;
// e.g. 0x0102 as uint16_t gives 02 01. T must be an unsigned integer, so callers bit_cast floats
// and cast signed values first.
template <class T>
void put_le(std::string& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A GGUF string is a 64-bit byte count followed by the bytes, with no terminator.
void put_string(std::string& out, std::string_view text) {
  put_le<uint64_t>(out, text.size());
  out.append(text);
}

// Rounds the size up to the next multiple of 32 with zero bytes, e.g. 70 to 96; a size already on
// a multiple is left alone.
void pad(std::string& out) { out.resize((out.size() + kAlignment - 1) / kAlignment * kAlignment, '\0'); }

}  // namespace

uint16_t binary16_bits(float value) {
  if (!std::isfinite(value)) throw std::invalid_argument("binary16: not a finite value");
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const auto sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  // Float zeros and float subnormals have an exponent field of 0, giving -127 here, so the check
  // below turns them into a signed zero.
  const int exponent = static_cast<int>((bits >> 23) & 0xffu) - 127;
  const uint32_t fraction = bits & 0x7fffffu;
  // Keeps the top bits of `significand` above `shift` and rounds the rest to nearest, ties to even. A
  // carry out of the fraction lands in the exponent bits, which is the right next value.
  const auto round_shift = [](uint32_t significand, int shift) {
    const uint32_t kept = significand >> shift;
    const uint32_t rest = significand & ((1u << shift) - 1);
    const uint32_t half = 1u << (shift - 1);
    return kept + ((rest > half || (rest == half && (kept & 1u) != 0)) ? 1u : 0u);
  };
  // Exactly 2^-25 takes the subnormal path with shift 24: rest equals half and kept is 0 (even),
  // so it rounds to zero, while anything above it rounds up to the smallest subnormal.
  if (exponent < -25) return sign;  // below half the smallest subnormal: zero
  // Example: 2^-15 has exponent -15, so the shift is 14 and 0x800000 >> 14 = 512 steps of 2^-24.
  // Shifts here run from 14 to 24, so round_shift always has a half bit.
  if (exponent < -14) {
    // Subnormal: a count of 2^-24 steps; the implicit leading bit becomes explicit.
    return static_cast<uint16_t>(sign | round_shift(fraction | 0x800000u, -exponent - 1));
  }
  // Rebiases the exponent to 15 and places it above the 23 fraction bits, then drops 13 bits to
  // leave 10. For 1.0f: (15 << 23) >> 13 = 0x3c00.
  const uint32_t rounded = round_shift((static_cast<uint32_t>(exponent + 15) << 23) | fraction, 13);
  // 0x7c00 is the all-ones exponent, infinity. For example, 65520 is a tie between 0x7bff and
  // 0x7c00 and rounds to the even 0x7c00, so it throws.
  if (rounded >= 0x7c00u) throw std::invalid_argument("binary16: value too large");
  return static_cast<uint16_t>(sign | rounded);
}

// Each pair is the key string, a 32-bit value type tag, then the value; pair_count_ must match the
// number of pairs for readers of the header.
void GgufWriter::add_string(std::string_view key, std::string_view value) {
  put_string(pairs_, key);
  put_le<uint32_t>(pairs_, kString);
  put_string(pairs_, value);
  ++pair_count_;
}

void GgufWriter::add_u32(std::string_view key, uint32_t value) {
  put_string(pairs_, key);
  put_le<uint32_t>(pairs_, kU32);
  put_le<uint32_t>(pairs_, value);
  ++pair_count_;
}

void GgufWriter::add_f32(std::string_view key, float value) {
  put_string(pairs_, key);
  put_le<uint32_t>(pairs_, kF32);
  put_le<uint32_t>(pairs_, std::bit_cast<uint32_t>(value));
  ++pair_count_;
}

void GgufWriter::add_bool(std::string_view key, bool value) {
  put_string(pairs_, key);
  put_le<uint32_t>(pairs_, kBool);
  // A bool value is a single byte.
  pairs_.push_back(value ? '\1' : '\0');
  ++pair_count_;
}

// An array value is its element type tag, a 64-bit element count, then the elements; negative
// int32 values keep their two's-complement bits through the cast.
void GgufWriter::add_i32_array(std::string_view key, std::span<const int32_t> values) {
  put_string(pairs_, key);
  put_le<uint32_t>(pairs_, kArray);
  put_le<uint32_t>(pairs_, kI32);
  put_le<uint64_t>(pairs_, values.size());
  for (const int32_t value : values) put_le<uint32_t>(pairs_, static_cast<uint32_t>(value));
  ++pair_count_;
}

void GgufWriter::add_string_array(std::string_view key, std::span<const std::string> values) {
  put_string(pairs_, key);
  put_le<uint32_t>(pairs_, kArray);
  put_le<uint32_t>(pairs_, kString);
  put_le<uint64_t>(pairs_, values.size());
  for (const std::string& value : values) put_string(pairs_, value);
  ++pair_count_;
}

void GgufWriter::add_tensor_f32(std::string_view name, std::span<const uint64_t> dims,
                                std::span<const float> values) {
  std::string data;
  for (const float value : values) put_le<uint32_t>(data, std::bit_cast<uint32_t>(value));
  add_tensor(name, dims, kTensorF32, std::move(data), values.size());
}

void GgufWriter::add_tensor_f16(std::string_view name, std::span<const uint64_t> dims,
                                std::span<const float> values) {
  std::string data;
  // A value that does not fit in binary16 throws here, before add_tensor, so a failed call stores
  // no tensor.
  for (const float value : values) put_le<uint16_t>(data, binary16_bits(value));
  add_tensor(name, dims, kTensorF16, std::move(data), values.size());
}

void GgufWriter::add_tensor(std::string_view name, std::span<const uint64_t> dims, uint32_t type,
                            std::string data, size_t element_count) {
  // Example: dims {4, 3} need exactly 12 values. Empty dims are rejected even though their product
  // would be 1.
  uint64_t product = 1;
  for (const uint64_t dim : dims) product *= dim;
  if (dims.empty() || product != element_count) {
    throw std::invalid_argument("tensor " + std::string(name) + ": the values do not fill its dimensions");
  }
  tensors_.push_back({std::string(name), {dims.begin(), dims.end()}, type, std::move(data)});
}

// Header: the magic, version 3, tensor count, pair count, then the pairs exactly as they were
// encoded.
std::string GgufWriter::bytes() const {
  std::string out = "GGUF";
  put_le<uint32_t>(out, 3);
  put_le<uint64_t>(out, tensors_.size());
  put_le<uint64_t>(out, pair_count_);
  out += pairs_;
  // Each offset advances by the tensor's size rounded up to 32, matching the pad() after each
  // tensor's data; 12 F32 values (48 bytes) move the next offset by 64.
  uint64_t offset = 0;  // from the start of the data section
  for (const Tensor& tensor : tensors_) {
    put_string(out, tensor.name);
    put_le<uint32_t>(out, static_cast<uint32_t>(tensor.dims.size()));
    for (const uint64_t dim : tensor.dims) put_le<uint64_t>(out, dim);
    put_le<uint32_t>(out, tensor.type);
    put_le<uint64_t>(out, offset);
    offset += (tensor.data.size() + kAlignment - 1) / kAlignment * kAlignment;
  }
  // Padding after the table makes the data section begin on a multiple of 32 in the file, which
  // the offsets are relative to.
  pad(out);
  for (const Tensor& tensor : tensors_) {
    out += tensor.data;
    pad(out);
  }
  return out;
}

}  // namespace tessarin::testing
