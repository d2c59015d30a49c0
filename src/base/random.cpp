/*
 * Fills buffers from the kernel's random source through getrandom, looping until every byte is
 * written, and turns the bytes into hex text or a number below a bound.
 */
#include "base/random.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <sys/random.h>
#include <system_error>

#include "base/hash.h"

namespace tessarin {
namespace {

void fill_random(void* data, size_t size) {
  auto* out = static_cast<unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::getrandom(out, size, 0);
    if (n < 0) {
      // An interrupted call is retried; any other failure throws.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "random source");
    }
    // A read may return fewer bytes than asked, so the rest is requested again.
    out += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

std::string random_hex(size_t n) {
  std::string bytes(n, '\0');
  fill_random(bytes.data(), bytes.size());
  return to_hex(bytes);
}

uint64_t random_below(uint64_t bound) {
  // Rejection sampling: drop the top values that would make the remainder uneven.
  const uint64_t limit = std::numeric_limits<uint64_t>::max() - std::numeric_limits<uint64_t>::max() % bound;
  for (;;) {
    uint64_t value = 0;
    fill_random(&value, sizeof value);
    if (value < limit) return value % bound;
  }
}

}  // namespace tessarin
