// Random text from the operating system's cryptographic source, for ids, tokens and keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessarin {

// `n` random bytes as 2n lower-case hexadecimal characters. Never returns partial or zero-filled text:
// if the source fails, it throws std::system_error and the requesting operation ends.
[[nodiscard]] std::string random_hex(size_t n);

// A uniformly drawn whole number in [0, bound). REQUIRES: bound > 0.
[[nodiscard]] uint64_t random_below(uint64_t bound);

}  // namespace tessarin
