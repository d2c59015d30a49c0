#include <gtest/gtest.h>

#include <string>

#include "base/json_reader.h"

namespace tessarin {
namespace {

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

TEST(ReadJson, RefusesNestingDeeperThanTheLimit) {
  EXPECT_TRUE(read_json(nested_arrays(kMaxJsonDepth)));
  EXPECT_TRUE(read_json(nested_objects(kMaxJsonDepth)));

  for (const auto& text : {nested_arrays(kMaxJsonDepth + 1), nested_objects(kMaxJsonDepth + 1),
                           nested_arrays(1'000'000)}) {
    auto value = read_json(text);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message, "nesting deeper than 128");
  }
}

TEST(ReadJson, RefusesAByteOrderMark) {
  EXPECT_FALSE(read_json("\xEF\xBB\xBF{}"));
  EXPECT_TRUE(read_json(" \t\r\n{} \n"));
}

TEST(ReadJson, DuplicateKeysAreRefusedOnlyOnRequest) {
  const std::string text = R"({"a": 1, "b": {"a": 2, "c": [{"a": 3}, {"a": 4}]}, "a": 5})";
  auto last_wins = read_json(text);
  ASSERT_TRUE(last_wins);
  EXPECT_EQ((*last_wins)["a"], 5);
  EXPECT_FALSE(read_json(text, DuplicateKeys::kRefuse));

  // The same name in sibling and nested objects is no duplicate.
  EXPECT_TRUE(read_json(R"({"a": {"a": 1}, "b": [{"a": 1}, {"a": 2}]})", DuplicateKeys::kRefuse));
  auto nested = read_json(R"({"x": [{"k": 1, "k": 2}]})", DuplicateKeys::kRefuse);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message, "duplicate key \"k\"");
}

TEST(ReadJson, RefusesWhatIsNotOneJsonDocument) {
  for (const char* text : {"", "{} x", "{}{}", "{\"a\":1,}", "// c\n{}", "{\"a\": \"\xFF\"}", "\f{}",
                           "[1] \v", "nul"}) {
    auto value = read_json(text);
    EXPECT_FALSE(value) << text;
    if (!value) {
      EXPECT_FALSE(value.error().message.starts_with("[json.exception")) << value.error().message;
    }
  }
}

}  // namespace
}  // namespace tessarin
