/*
 * Tests the six-digit pairing code: how a code is made from 32-bit random draws, which draws are
 * turned down and replaced, and that fresh codes are always six decimal digits.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/pairing_window.h"

namespace tessarin::core {
namespace {

struct DrawCase {
  std::vector<uint32_t> draws;
  const char* code;
  size_t used;
};

// The code is the high 32 bits of draw × 1,000,000, zero-padded to six digits; for example
// 0x80000000 is half of 2^32, so it gives 500000.
TEST(PairingCode, IsTheHighHalfOfAMillionTimesTheDrawWithUnevenDrawsRejected) {
  const DrawCase cases[] = {
      {{0}, "000000", 1},
      {{0x80000000u}, "500000", 1},
      {{0x12345678u}, "071111", 1},
      {{4294967097u}, "999999", 1},  // the highest draw still accepted
      {{0xFFFFFFFFu, 4294, 7}, "000000", 3},  // the first two fall in the uneven top slice
  };
  for (const DrawCase& c : cases) {
    size_t used = 0;
    // Draws are served in table order and counted; .at() throws if the code asks for more draws
    // than a case lists.
    const std::string code = pairing_code_from([&] { return c.draws.at(used++); });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(used, c.used);
  }
}

TEST(PairingCode, FreshCodesAreSixDigits) {
  for (int i = 0; i < 50; ++i) {
    const std::string code = new_pairing_code();
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);
  }
}

}  // namespace
}  // namespace tessarin::core
