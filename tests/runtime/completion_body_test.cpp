// The /completion body, byte for byte: member order, the float zero, the stop marker and the schema
// spliced in as written.
#include <gtest/gtest.h>

#include "prompt/plan_schema.h"
#include "runtime/completion_body.h"

namespace tessarin::runtime {
namespace {

const prompt::TokenList kTokens = {128000, 72, 128009};
constexpr std::string_view kBodyStart =
    R"({"cache_prompt":true,"n_predict":512,"prompt":[128000,72,128009],"stop":["<|eot_id|>"],"stream":false,)"
    R"("temperature":0.0)";

TEST(CompletionBody, WithoutSchema) {
  EXPECT_EQ(completion_body(kTokens, std::nullopt), std::string(kBodyStart) + "}");
}

TEST(CompletionBody, SplicesTheSchemaLastAndVerbatim) {
  // Spacing, key order and escapes of the schema text stay as they are; only Unicode white space at its
  // ends goes.
  const std::string schema = "\xE2\x80\x83\n{ \"type\" : \"object\", \"b\":1, \"a\":\"\\u0041\" }\n\t";
  EXPECT_EQ(completion_body(kTokens, schema),
            std::string(kBodyStart) + R"(,"json_schema":{ "type" : "object", "b":1, "a":"\u0041" }})");
}

TEST(CompletionBody, CarriesTheStrictSchemaFileWithoutItsFinalLineFeed) {
  const std::string_view strict = prompt::strict_plan_schema();
  ASSERT_TRUE(strict.ends_with("}\n"));
  const std::string body = completion_body(kTokens, strict);
  EXPECT_EQ(body, std::string(kBodyStart) + R"(,"json_schema":)" +
                      std::string(strict.substr(0, strict.size() - 1)) + "}");
}

TEST(CompletionBody, ChoosesTheSchemaFromTheSettingAndTheModel) {
  EXPECT_EQ(choose_plan_schema(false, true), std::nullopt);
  EXPECT_EQ(choose_plan_schema(false, false), std::nullopt);
  EXPECT_EQ(choose_plan_schema(true, true), prompt::strict_plan_schema());
  EXPECT_EQ(choose_plan_schema(true, false), prompt::short_plan_schema());
}

TEST(CompletionBody, SendsTokenValuesAsTheyCame) {
  const prompt::TokenList odd = {1, -2, "x", 2.5, nullptr};
  const std::string body = completion_body(odd, std::nullopt);
  EXPECT_TRUE(body.starts_with(R"({"cache_prompt":true,"n_predict":512,"prompt":[1,-2,"x",2.5,null],)")) << body;
}

}  // namespace
}  // namespace tessarin::runtime
