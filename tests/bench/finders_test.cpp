// Where the runner script and Node.js are found, from an environment of the test's own.
#include "bench/finders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace tessarin::bench {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

using Environment = std::map<std::string, std::string>;

// Builds an EnvLookup over its own copy of the map. A name missing from the map gives nullopt, so
// a variable set to an empty string stays distinct from an unset one.
EnvLookup lookup(Environment environment) {
  return [environment = std::move(environment)](const std::string& name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
}

fs::path script_under(const fs::path& home) {
  return home / "tessarin-backend" / "tessai" / "bench" / "v3" / "local-bench.mjs";
}

TEST(FindBenchScript, TakesUserProfileElseHome) {
  TempDir dir;
  const std::string profile = (dir / "profile").string();
  const std::string home = (dir / "home").string();
  const std::string folder_home = (dir / "folder-home").string();
  write_file(script_under(home), "");
  fs::create_directories(script_under(folder_home));  // anything at the path counts
  write_file(dir / "relative" / "tessarin-backend" / "tessai" / "bench" / "v3" / "local-bench.mjs", "");
  // This home is given as a path relative to the current folder, and the script does exist under
  // it. The last row therefore shows that a relative HOME is refused, not merely missing the
  // script.
  const std::string relative = fs::relative(dir / "relative", fs::current_path()).string();
  struct Case {
    const char* name;
    Environment environment;
    std::optional<fs::path> found;
  };
  // When USERPROFILE is set, it alone decides, even if it is empty or lacks the script. HOME is
  // read only when USERPROFILE is unset.
  const Case cases[] = {
      {"home", {{"HOME", home}}, script_under(home)},
      {"a folder at the path", {{"HOME", folder_home}}, script_under(folder_home)},
      {"no script under home", {{"HOME", profile}}, std::nullopt},
      {"neither set", {{"PATH", "/usr/bin"}}, std::nullopt},
      {"profile without the script: home is not tried", {{"USERPROFILE", profile}, {"HOME", home}}, std::nullopt},
      {"profile with the script", {{"USERPROFILE", home}, {"HOME", profile}}, script_under(home)},
      {"a set but empty profile is not the current folder", {{"USERPROFILE", ""}, {"HOME", home}}, std::nullopt},
      {"a relative home", {{"HOME", relative}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_bench_script(lookup(c.environment)), c.found) << c.name;
}

// Both first and second hold node, so the first row shows that PATH order decides.
TEST(FindNode, TakesTheFirstFolderOfPathThatHasItElseTheFallback) {
  TempDir dir;
  const fs::path first = dir / "first";
  const fs::path second = dir / "second";
  write_file(first / "node", "");
  write_file(second / "node", "");
  write_file(dir / "fallback" / "node", "");
  write_file(dir / "relative" / "node", "");
  // This relative PATH entry really holds node, so skipping it is visible in the results.
  const std::string relative = fs::relative(dir / "relative", fs::current_path()).string();
  const fs::path fallback = dir / "fallback" / "node";
  const fs::path missing_fallback = dir / "nowhere" / "node";
  struct Case {
    const char* name;
    Environment environment;
    std::optional<fs::path> fallback;
    std::optional<fs::path> found;
  };
  // PATH is split on ':' and searched in order. The fallback is taken only when no entry has node,
  // and only if the fallback file exists; otherwise the result is nullopt.
  const Case cases[] = {
      {"first of two", {{"PATH", first.string() + ":" + second.string()}}, fallback, first / "node"},
      {"second when the first lacks it", {{"PATH", (dir / "empty").string() + ":" + second.string()}}, fallback,
       second / "node"},
      {"empty and relative entries are skipped", {{"PATH", "::" + relative + ":" + second.string() + ":"}}, fallback,
       second / "node"},
      {"none in PATH: the fallback", {{"PATH", (dir / "empty").string()}}, fallback, fallback},
      {"no PATH: the fallback", {}, fallback, fallback},
      {"the fallback is not there", {{"PATH", (dir / "empty").string()}}, missing_fallback, std::nullopt},
      {"no fallback", {{"PATH", ""}}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // RunnerSearch takes the lookup first and the optional fallback path second.
    EXPECT_EQ(find_node(RunnerSearch{lookup(c.environment), c.fallback}), c.found) << c.name;
  }
}

}  // namespace
}  // namespace tessarin::bench
