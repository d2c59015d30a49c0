/*
 * Tests how the llama folder's server builds are found and turned into launch candidates. It
 * checks which variant folders count as holding a program, which candidates a RuntimeChoice gives
 * with and without an earlier vulkan failure, and which GPU-layer argument each candidate carries.
 * All of these are pure functions of their inputs, so each test is a table of cases.
 */
#include "runtime/server_builds.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tessarin::runtime {
namespace {

using runtime::RuntimeChoice;
using tessarin::testing::TempDir;
using tessarin::testing::write_file;

TEST(ServerBuildsTest, OnlyExistingProgramFilesCount) {
  TempDir dir;
  const auto llama = dir / "llama";
  // An empty file is enough, since only the presence of a file named llama-server is checked.
  write_file(llama / "cpu" / "llama-server", "");
  std::filesystem::create_directories(llama / "vulkan" / "llama-server");  // a folder of that name
  std::filesystem::create_directories(llama / "metal");                    // no program in it
  EXPECT_TRUE(variant_has_server(llama, "cpu"));
  EXPECT_FALSE(variant_has_server(llama, "vulkan"));
  EXPECT_FALSE(variant_has_server(llama, "metal"));
  // Only cpu has a real program file, so the list holds just that one name.
  EXPECT_EQ(available_variants(llama), std::vector<std::string>{"cpu"});

  write_file(llama / "metal" / "llama-server", "");
  // Metal was written after cpu yet comes first, so the order follows the preference order vulkan,
  // metal, cpu and not the order of creation. A missing root gives an empty list, not an error.
  EXPECT_EQ(available_variants(llama), (std::vector<std::string>{"metal", "cpu"}));
  EXPECT_TRUE(available_variants(dir / "nowhere").empty());
}

TEST(ServerBuildsTest, CandidatesFollowTheRuntimeChoiceAndWhatIsPresent) {
  struct Case {
    RuntimeChoice runtime;
    bool vulkan_failed;
    std::vector<std::string> available;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> all = {"vulkan", "metal", "cpu"};
  // Under kAuto an earlier vulkan failure drops vulkan. An explicit kVulkan keeps vulkan, adds
  // metal but never cpu. kCpu gives only cpu. If no wanted variant is present, the result is
  // empty.
  const std::vector<Case> cases = {
      {RuntimeChoice::kAuto, false, all, {"vulkan", "metal", "cpu"}},
      {RuntimeChoice::kAuto, true, all, {"metal", "cpu"}},
      {RuntimeChoice::kAuto, false, {"vulkan", "cpu"}, {"vulkan", "cpu"}},
      {RuntimeChoice::kAuto, true, {"vulkan"}, {}},
      {RuntimeChoice::kVulkan, false, all, {"vulkan", "metal"}},
      {RuntimeChoice::kVulkan, true, all, {"vulkan", "metal"}},  // an explicit choice ignores the failure
      {RuntimeChoice::kVulkan, false, {"cpu"}, {}},              // never falls back to cpu
      {RuntimeChoice::kCpu, false, all, {"cpu"}},
      {RuntimeChoice::kCpu, false, {"vulkan", "metal"}, {}},
      {RuntimeChoice::kAuto, false, {"Vulkan", "CPU"}, {}},  // exact names only
  };
  for (const auto& c : cases) {
    std::vector<std::string> variants;
    // The program path is always the root, then the variant, then llama-server. The trailing empty
    // string is the typed GPU-layer value.
    for (const auto& candidate : server_candidates("/res/llama", c.available, c.runtime, c.vulkan_failed, "")) {
      variants.push_back(candidate.variant);
      EXPECT_EQ(candidate.program, "/res/llama/" + candidate.variant + "/llama-server");
    }
    EXPECT_EQ(variants, c.expected) << runtime::runtime_choice_name(c.runtime) << " failed=" << c.vulkan_failed;
  }
}

TEST(ServerBuildsTest, GpuLayersPassAsTypedExceptAutoAndEmpty) {
  // Non-cpu variants pass the typed text unchanged, spaces and case included. Only an empty value
  // or exactly lowercase "auto" become "all". The cpu variant always gets "0".
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"vulkan", "", "all"},      {"vulkan", "auto", "all"},  {"metal", "auto", "all"},
      {"vulkan", "Auto", "Auto"}, {"vulkan", "AUTO", "AUTO"}, {"vulkan", " 20 ", " 20 "},
      {"vulkan", "99", "99"},     {"vulkan", "all", "all"},   {"cpu", "99", "0"},
      {"cpu", "", "0"},           {"cpu", "auto", "0"},
  };
  for (const auto& [variant, typed, expected] : cases) {
    EXPECT_EQ(gpu_layers_argument(variant, typed), expected) << variant << " '" << typed << "'";
  }
  // server_candidates applies the same rule to each candidate: vulkan at index 0 keeps " 20 " and
  // cpu at index 2 gets "0".
  const auto candidates =
      server_candidates("/l", {"vulkan", "metal", "cpu"}, RuntimeChoice::kAuto, false, " 20 ");
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0].ngl, " 20 ");
  EXPECT_EQ(candidates[2].ngl, "0");
}

}  // namespace
}  // namespace tessarin::runtime
