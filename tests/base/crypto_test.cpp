/*
 * Checks the hashing, random, constant-time comparison and clock helpers against fixed inputs and
 * simple properties.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "base/clock.h"
#include "base/constant_time.h"
#include "base/hash.h"
#include "base/random.h"

namespace tessarin {
namespace {

TEST(Sha256Hex, MatchesStandardTestValues) {
  // Known digests for the empty string, "abc" and a longer multi-letter message.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256Hex, PiecesGiveTheDigestOfTheWhole) {
  Sha256 hash;
  hash.update("ab");
  hash.update("");
  hash.update("c");
  EXPECT_EQ(hash.finish_hex(), sha256_hex("abc"));
  hash.update("abc");  // starts over after finish_hex
  EXPECT_EQ(hash.finish_hex(), sha256_hex("abc"));
}

TEST(RandomHex, GivesLowerCaseHexOfTheAskedLength) {
  std::set<std::string> seen;
  // n counts bytes and the text has two hex digits per byte, so n of 0 gives an empty string.
  for (size_t n : {0u, 8u, 24u, 32u}) {
    const std::string text = random_hex(n);
    EXPECT_EQ(text.size(), 2 * n);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
    // One 8-byte draw per loop pass; a set size of 4 means all four draws differed.
    seen.insert(random_hex(8));
  }
  EXPECT_EQ(seen.size(), 4u);  // 64-bit values practically never repeat
}

TEST(RandomBelow, StaysInRange) {
  for (int i = 0; i < 1000; ++i) EXPECT_LT(random_below(1'000'000), 1'000'000u);
  // With a bound of 1 the only value in range is 0.
  EXPECT_EQ(random_below(1), 0u);
}

TEST(ConstantTimeEqual, ComparesWholeTexts) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("123456", "123456"));
  EXPECT_FALSE(constant_time_equal("123456", "123457"));
  // Texts of different lengths compare unequal even when one is a prefix of the other.
  EXPECT_FALSE(constant_time_equal("12345", "123456"));
  EXPECT_FALSE(constant_time_equal("123456", ""));
}

TEST(Clock, SecondsSince1970AreWholeAndNeverNegative) {
  using std::chrono::system_clock;
  EXPECT_EQ(secs_since_epoch(system_clock::time_point{}), 0u);
  // 1999 ms rounds down to 1 whole second.
  EXPECT_EQ(secs_since_epoch(system_clock::time_point{} + std::chrono::milliseconds(1999)), 1u);
  // A time before 1970 clamps to 0 instead of going negative or wrapping around.
  EXPECT_EQ(secs_since_epoch(system_clock::time_point{} - std::chrono::hours(1)), 0u);
  EXPECT_GT(now_secs(), 1'700'000'000u);

  const MonoTime start{};
  // 2999 microseconds truncate to 2 ms, and an end earlier than the start gives 0.
  EXPECT_EQ(elapsed_ms(start, start + std::chrono::microseconds(2999)), 2u);
  EXPECT_EQ(elapsed_ms(start + std::chrono::seconds(1), start), 0u);
}

}  // namespace
}  // namespace tessarin
