/*
 * Tests for the config file's text form and its saving. config_text must produce an exact
 * document, and read_config must read back every member that config_text wrote. A table of
 * documents checks whether read_config accepts or refuses the whole text: both object and array
 * forms, strict whole-number ranges, duplicate keys at any depth, runtime spellings and nesting
 * depth. settings_from_json is held to the same member rules. save_config must replace the file
 * through a temporary and leave the old file as it was when the write fails.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/config_file.h"
#include "support/temp_dir.h"

namespace tessarin::core {
namespace {

// The file a first start writes, byte for byte.
constexpr std::string_view kDefaultFile = R"({
  "schema": 3,
  "license_accepted": null,
  "settings": {
    "model": "vexil-1.1",
    "manifest_url": "",
    "adapter_path": "",
    "runtime": "auto",
    "gpu_layers": "",
    "threads": 0,
    "ctx_size": 4096,
    "json_grammar": true,
    "show_requests": false,
    "start_minimized": false,
    "start_with_os": false
  },
  "paired": [],
  "vulkan_failed": false
})";

// Moves every member away from its default and pushes values to their limits. These include a
// non-ASCII UTF-8 path, the u32 maximum for threads, the u64 maximum for last_used, and one site
// without last_used, so the round trip covers the edges.
Config rich_config() {
  Config config;
  config.schema = 7;
  config.license_accepted = 1'700'000'000;
  config.settings.model = "vexil-1.0";
  config.settings.adapter_path = "/home/u/\xC3\xA9t\xC3\xA9.gguf";
  config.settings.runtime = RuntimeChoice::kCpu;
  config.settings.gpu_layers = "12";
  config.settings.threads = 4'294'967'295u;
  config.settings.ctx_size = 8192;
  config.settings.json_grammar = false;
  config.settings.show_requests = true;
  config.paired.push_back({"0123456789abcdef", "https://tessarin.app", std::string(64, 'a'), 1, 18'446'744'073'709'551'615u});
  config.paired.push_back({"fedcba9876543210", "http://localhost:5173", std::string(64, 'b'), 2, std::nullopt});
  config.vulkan_failed = true;
  return config;
}

TEST(ConfigFile, WritesTheDefaultFileByteForByte) {
  Config config;
  // The expected text shows schema 3, so it is set before writing. The comparison also fixes
  // indentation, key order and the missing final newline.
  config.schema = 3;
  EXPECT_EQ(config_text(config), kDefaultFile);
}

TEST(ConfigFile, ReadsBackWhatItWrote) {
  const Config config = rich_config();
  auto read = read_config(config_text(config));
  ASSERT_TRUE(read) << read.error().message;
  // Equality covers every member, so a member that is written but not read, or read differently,
  // fails here.
  EXPECT_EQ(*read, config);
}

struct ReadCase {
  const char* name;
  std::string text;
  bool usable;
};

class ConfigReadingRules : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ConfigReadingRules, AcceptsOrRefusesTheWholeDocument) {
  const ReadCase& c = GetParam();
  // Each case only checks acceptance. On a mismatch, the text and any error message are printed.
  auto config = read_config(c.text);
  EXPECT_EQ(config.has_value(), c.usable) << c.text << (config ? "" : "\n" + config.error().message);
}

// One paired site in object form with all four required members and no last_used.
const std::string kSite = R"({"id":"0123456789abcdef","origin":"https://tessarin.app","token_sha256":"ab","created_at":5})";

// Array forms are positional, and trailing members may be left out, but not extra ones. Numbers
// must be plain whole numbers in range, with no fraction, exponent or -0. Duplicate keys are
// refused even inside unknown members. runtime accepts a lowercase name or a single-member object
// whose value is null.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigReadingRules,
    ::testing::Values(
        ReadCase{"empty_object", "{}", true},
        ReadCase{"array_form_short", R"([3, null, ["vexil-1.0"]])", true},
        ReadCase{"array_form_full", R"([3, 5, [], [], true])", true},
        ReadCase{"array_form_too_long", R"([3, null, {}, [], false, 1])", false},
        ReadCase{"settings_array_too_long", R"({"settings": ["a","","","auto","",0,4096,true,false,false,false,1]})", false},
        ReadCase{"unknown_keys_skipped", R"({"future": {"x": [1, 2]}, "settings": {"theme": null}})", true},
        ReadCase{"duplicate_top_level", R"({"schema": 3, "schema": 3})", false},
        ReadCase{"duplicate_in_settings", R"({"settings": {"threads": 1, "threads": 2}})", false},
        ReadCase{"duplicate_in_unknown_member", R"({"future": {"a": 1, "a": 2}})", false},
        ReadCase{"trailing_content", "{} {}", false},
        ReadCase{"trailing_white_space", "{} \r\n\t", true},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF{}", false},
        ReadCase{"not_json", "schema=3", false},
        ReadCase{"top_level_array_of_wrong_type", "3", false},
        ReadCase{"threads_negative", R"({"settings": {"threads": -1}})", false},
        ReadCase{"ctx_size_fraction", R"({"settings": {"ctx_size": 4096.0}})", false},
        ReadCase{"ctx_size_exponent", R"({"settings": {"ctx_size": 1e3}})", false},
        ReadCase{"threads_minus_zero", R"({"settings": {"threads": -0}})", false},
        ReadCase{"threads_past_u32", R"({"settings": {"threads": 4294967296}})", false},
        ReadCase{"threads_u32_max", R"({"settings": {"threads": 4294967295}})", true},
        ReadCase{"license_past_u64", R"({"license_accepted": 18446744073709551616})", false},
        ReadCase{"license_null", R"({"license_accepted": null})", true},
        ReadCase{"schema_null", R"({"schema": null})", false},
        ReadCase{"model_null", R"({"settings": {"model": null}})", false},
        ReadCase{"model_number", R"({"settings": {"model": 1}})", false},
        ReadCase{"boolean_as_number", R"({"settings": {"json_grammar": 1}})", false},
        ReadCase{"settings_null", R"({"settings": null})", false},
        ReadCase{"paired_null", R"({"paired": null})", false},
        ReadCase{"vulkan_failed_null", R"({"vulkan_failed": null})", false},
        ReadCase{"runtime_string", R"({"settings": {"runtime": "vulkan"}})", true},
        ReadCase{"runtime_object", R"({"settings": {"runtime": {"vulkan": null}}})", true},
        ReadCase{"runtime_capitalised", R"({"settings": {"runtime": "Vulkan"}})", false},
        ReadCase{"runtime_metal", R"({"settings": {"runtime": "metal"}})", false},
        ReadCase{"runtime_empty_object", R"({"settings": {"runtime": {}}})", false},
        ReadCase{"runtime_object_with_value", R"({"settings": {"runtime": {"cpu": 1}}})", false},
        ReadCase{"runtime_object_two_members", R"({"settings": {"runtime": {"cpu": null, "auto": null}}})", false},
        ReadCase{"runtime_null", R"({"settings": {"runtime": null}})", false},
        ReadCase{"site_object", R"({"paired": [)" + kSite + "]}", true},
        ReadCase{"site_array_without_last_used", R"({"paired": [["0123456789abcdef", "o", "t", 1]]})", true},
        ReadCase{"site_array_with_null_last_used", R"({"paired": [["i", "o", "t", 1, null]]})", true},
        ReadCase{"site_array_missing_created_at", R"({"paired": [["i", "o", "t"]]})", false},
        ReadCase{"site_array_too_long", R"({"paired": [["i", "o", "t", 1, 2, 3]]})", false},
        ReadCase{"site_without_created_at", R"({"paired": [{"id": "i", "origin": "o", "token_sha256": "t"}]})", false},
        ReadCase{"site_with_null_id", R"({"paired": [{"id": null, "origin": "o", "token_sha256": "t", "created_at": 1}]})", false},
        ReadCase{"site_last_used_string", R"({"paired": [{"id": "i", "origin": "o", "token_sha256": "t", "created_at": 1, "last_used": "1"}]})", false},
        ReadCase{"nested_too_deep", R"({"future": )" + std::string(200, '[') + std::string(200, ']') + "}", false}),
    [](const ::testing::TestParamInfo<ReadCase>& param) { return std::string(param.param.name); });

TEST(ConfigFile, MissingMembersTakeTheirDefaults) {
  // Members left out take Settings' defaults, and ctx_size becomes 4096. The four-element site
  // array gets no last_used and takes created_at 9 from its last element.
  auto config = read_config(R"({"schema": 3, "settings": {"model": "vexil-1.0"}, "paired": [["i", "o", "t", 9]]})");
  ASSERT_TRUE(config);
  Settings expected;
  expected.model = "vexil-1.0";
  EXPECT_EQ(config->settings, expected);
  EXPECT_EQ(config->settings.ctx_size, 4096u);
  ASSERT_EQ(config->paired.size(), 1u);
  EXPECT_EQ(config->paired[0].last_used, std::nullopt);
  EXPECT_EQ(config->paired[0].created_at, 9u);

  // A null in the model's position is present but has the wrong type. It is refused, unlike a
  // member that is absent.
  auto runtime = read_config(R"({"settings": [null]})");
  EXPECT_FALSE(runtime);  // an array value that is present must have the right type
}

TEST(ConfigFile, SettingsFromThePageFollowTheSameRules) {
  // The object form of runtime is accepted and the unknown "extra" key is ignored. model, which is
  // missing, falls back to vexil-1.1.
  auto settings = settings_from_json(nlohmann::json::parse(R"({"runtime": {"cpu": null}, "threads": 8, "extra": 1})"));
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->runtime, RuntimeChoice::kCpu);
  EXPECT_EQ(settings->threads, 8u);
  EXPECT_EQ(settings->model, "vexil-1.1");

  auto refused = settings_from_json(nlohmann::json::parse(R"({"threads": "8"})"));
  ASSERT_FALSE(refused);
  // The error names the member's path and the allowed range.
  EXPECT_EQ(refused.error().message, "settings.threads: expected a whole number from 0 to 4294967295");
}

TEST(SaveConfig, ReplacesTheFileAndLeavesNoTemporaryBehind) {
  testing::TempDir dir;
  const auto path = dir / "sub" / "config.json";
  // The test does not create "sub", so this first save must create it.
  ASSERT_TRUE(save_config(path, Config{}));
  ASSERT_TRUE(save_config(path, rich_config()));
  EXPECT_EQ(testing::read_file(path), config_text(rich_config()));
  // The temporary is config.json.tmp beside the target, and it must be gone after a successful
  // save.
  EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "config.json.tmp"));
}

TEST(SaveConfig, AFailedSaveLeavesTheOldFileIntact) {
  testing::TempDir dir;
  const auto path = dir / "config.json";
  ASSERT_TRUE(save_config(path, rich_config()));
  // A directory at the temporary's path makes the write fail before the target is touched.
  std::filesystem::create_directory(dir / "config.json.tmp");

  auto saved = save_config(path, Config{});
  ASSERT_FALSE(saved);
  // The expected text is the operating system's own error message, so this line depends on the
  // platform's wording and number.
  EXPECT_EQ(saved.error().message, "Is a directory (os error 21)");
  // The earlier file is still there byte for byte after the failed save.
  EXPECT_EQ(testing::read_file(path), config_text(rich_config()));
}

}  // namespace
}  // namespace tessarin::core
