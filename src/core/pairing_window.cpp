/*
 * Makes and renews the pairing code: a uniform six-digit draw from a random 32-bit number by
 * multiply-and-reject, plus the code's expiry and the reset of the wrong-try count.
 */
#include "core/pairing_window.h"

#include <fmt/format.h>

#include "base/random.h"

namespace tessarin::core {

std::string new_pairing_code() {
  return pairing_code_from([] { return static_cast<uint32_t>(random_below(uint64_t{1} << 32)); });
}

std::string pairing_code_from(const std::function<uint32_t()>& draw) {
  constexpr uint64_t kCodes = 1'000'000;
  constexpr uint64_t kLowLimit = kCodes * 4096 - 1;
  for (;;) {
    const uint64_t m = uint64_t{draw()} * kCodes;
    // Keeping low bits below 4,096,000,000 leaves exactly 4096 draws per code; a draw of 2^32-1
    // gives low bits 4,293,967,296 and is redrawn.
    if ((m & 0xFFFF'FFFFu) > kLowLimit) continue;
    return fmt::format("{:06}", m >> 32);
  }
}

PairingWindow initial_pairing_window(MonoTime now) {
  PairingWindow window;
  refresh_pairing_code(window, now);
  return window;
}

void refresh_pairing_code(PairingWindow& window, MonoTime now) {
  window.code = new_pairing_code();
  window.code_expires = now + kPairingCodeLifetime;
  window.wrong_tries = 0;
}

void push_pair_failure(PairingWindow& window, MonoTime now) { window.failures.push_back(now); }

}  // namespace tessarin::core
