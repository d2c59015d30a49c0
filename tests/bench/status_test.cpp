// bench_status through the page's entry: what it says before, during and after runs, and the progress
// record passed on as the runner wrote it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bench_fixture.h"

namespace tessarin::testing {
namespace {

using nlohmann::json;

class BenchStatusTest : public BenchFixture {};

TEST_F(BenchStatusTest, BeforeAnyRun) {
  // The expected reply is compared as exact text, so key order and spelling are checked as well as
  // values. With no record, progress is null. The node path expected is bin/node under the test
  // folder.
  ASSERT_FALSE(std::filesystem::exists(folder().dir));
  EXPECT_EQ(status().dump(), R"({"available":true,"log":")" + folder().run_log().string() + R"(","node":")" +
                                 (dir_ / "bin" / "node").string() +
                                 R"(","progress":null,"running":false,"script":")" + script().string() +
                                 R"(","stopping":false})");
  EXPECT_FALSE(std::filesystem::exists(folder().dir));  // asking changes nothing
}

// available needs both paths at once. Each half of this test finds exactly one of them, and in
// both halves available stays false.
TEST_F(BenchStatusTest, AvailableOnlyWithBothScriptAndNode) {
  // Only HOME is given here. The script is still reported under it, but node is not found, so node
  // is null.
  use_environment({{"HOME", (dir_ / "home").string()}});
  json answer = status();
  EXPECT_EQ(answer["available"], false);
  EXPECT_EQ(answer["script"], script().string());
  EXPECT_EQ(answer["node"], nullptr);

  // The reverse case: node is found through PATH, but no script is found under this HOME.
  use_environment({{"HOME", (dir_ / "elsewhere").string()}, {"PATH", (dir_ / "bin").string()}});
  answer = status();
  EXPECT_EQ(answer["available"], false);
  EXPECT_EQ(answer["script"], nullptr);
  EXPECT_EQ(answer["node"], (dir_ / "bin" / "node").string());
}

TEST_F(BenchStatusTest, PassesTheProgressRecordOnAsWritten) {
  struct Case {
    const char* file;
    json progress;
  };
  // Each file's text is paired with the progress expected back. Any text that parses as JSON,
  // object or not, comes back as parsed. Text that does not parse, including a truncated record
  // and an empty file, gives null.
  const Case cases[] = {
      {R"({"state":"running","done":3,"score":0.5,"last":{"id":"t-3","error":"x"},"extra":[1,{"b":2}]})",
       json::parse(R"({"state":"running","done":3,"score":0.5,"last":{"id":"t-3","error":"x"},"extra":[1,{"b":2}]})")},
      {"42", 42},
      {R"([1, 2.5, "x"])", json::parse(R"([1, 2.5, "x"])")},
      {R"({"state":)", nullptr},  // caught half-written
      {"", nullptr},
  };
  for (const Case& c : cases) {
    write_file(folder().progress(), c.file);
    EXPECT_EQ(status()["progress"], c.progress) << c.file;
  }
  // A directory in place of the progress file also reads as no progress, not as an error.
  std::filesystem::remove(folder().progress());
  std::filesystem::create_directories(folder().progress());
  EXPECT_EQ(status()["progress"], nullptr);
}

TEST_F(BenchStatusTest, RunningAlsoWhileAStartIsUnderWayAndStoppingWhileTheStopFileIsThere) {
  // Any process value held counts as running, even a default-constructed one. Emptying it turns
  // running off again.
  runner_->process.with([](auto& process) { process = bench::BenchProcess{}; });
  EXPECT_EQ(status()["running"], true);
  runner_->process.with([](auto& process) { process.reset(); });
  EXPECT_EQ(status()["running"], false);

  write_file(folder().stop(), "stop");
  EXPECT_EQ(status()["stopping"], true);
  std::filesystem::remove(folder().stop());
  std::filesystem::create_directories(folder().stop());  // anything at that path counts
  EXPECT_EQ(status()["stopping"], true);
}

}  // namespace
}  // namespace tessarin::testing
