// The pairing state: the six-digit code a website must send to earn its token, how long the code and the
// window stay valid, and the recent failed attempts that throttle guessing. Plain values; the Core keeps
// the one window behind its pairing lock, and every function here expects that lock to be held.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"

namespace tessarin::core {

inline constexpr std::chrono::seconds kPairingCodeLifetime{120};
inline constexpr std::chrono::seconds kPairingWindowLength{600};

struct PairingWindow {
  std::string code;                     // six decimal digits, leading zeros kept
  std::deque<MonoTime> failures;        // recent failed attempts, oldest first
  MonoTime code_expires{};              // the code is valid while now is before this
  std::optional<MonoTime> window_closes;  // open while set and now is before it
  uint32_t wrong_tries = 0;             // wrong codes sent against the current code
};

// A fresh code: a uniform draw from 0 to 999,999 from the OS random source, written with six digits.
[[nodiscard]] std::string new_pairing_code();

// The same draw from 32-bit numbers that `draw` supplies: multiply by 1,000,000, keep the high 32 bits,
// and draw again while the low 32 bits lie above 1,000,000 x 4096 - 1, so no code is more likely.
[[nodiscard]] std::string pairing_code_from(const std::function<uint32_t()>& draw);

// A window as the Core starts: closed, a fresh code valid for 120 seconds from `now`, no failures.
[[nodiscard]] PairingWindow initial_pairing_window(MonoTime now);

// Puts a new code in place, valid for 120 seconds from `now`, and clears the wrong-code count. The
// failures and the window's closing time stay.
void refresh_pairing_code(PairingWindow& window, MonoTime now);

void push_pair_failure(PairingWindow& window, MonoTime now);

[[nodiscard]] inline bool pairing_open(const PairingWindow& window, MonoTime now) {
  return window.window_closes && now < *window.window_closes;
}

}  // namespace tessarin::core
