// What every fuzz target shares: the input as text, and a check that turns a broken promise into a crash
// the fuzzer keeps (the message says which promise).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition, what)                                              \
  do {                                                                           \
    if (!(condition)) {                                                          \
      std::fprintf(stderr, "fuzz check failed: %s (%s)\n", what, #condition);   \
      std::abort();                                                              \
    }                                                                            \
  } while (false)

namespace tessarin::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tessarin::fuzz
