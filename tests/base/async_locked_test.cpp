/*
 * Four threads each run 2000 increments through Locked's with(). Between increments they read
 * copies through get(). The final count must be exactly 8000.
 */
#include "base/async/locked.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tessarin {
namespace {

TEST(Locked, WithSerialisesUpdatesFromManyThreads) {
  Locked<std::map<std::string, int>> counts;
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        counts.with([](auto& map) { ++map["hits"]; });
        const auto snapshot = counts.get();  // a copy, safe to read after the lock is gone
        EXPECT_GE(snapshot.at("hits"), 1);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const auto& shared = counts;
  // with() on a const reference returns the lambda's result. Any lost increment would show as less
  // than 4 times 2000.
  EXPECT_EQ(shared.with([](const auto& map) { return map.at("hits"); }), kThreads * kRounds);
}

}  // namespace
}  // namespace tessarin
