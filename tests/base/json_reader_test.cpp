/*
 * Tests read_json and read_json_ignoring. read_json must limit nesting to kMaxJsonDepth, refuse a
 * byte order mark, refuse duplicate keys within one object only on request, and refuse trailing
 * text, comments, trailing commas, invalid bytes and NUL bytes with messages of its own. It must
 * also read very long lists of containers. read_json_ignoring reads a named top-level member as
 * null and applies the same rules to everything else.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json_reader.h"

namespace tessarin {
namespace {

// Depth 2 gives [[]].
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Depth 2 gives {"a":{"a":1}}.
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
  // Without kRefuse the later top-level "a" replaces the earlier 1.
  EXPECT_EQ((*last_wins)["a"], 5);
  EXPECT_FALSE(read_json(text, DuplicateKeys::kRefuse));

  // The same name in sibling and nested objects is no duplicate.
  EXPECT_TRUE(read_json(R"({"a": {"a": 1}, "b": [{"a": 1}, {"a": 2}]})", DuplicateKeys::kRefuse));
  // A duplicate inside an object nested in an array is still found, and the message names it.
  auto nested = read_json(R"({"x": [{"k": 1, "k": 2}]})", DuplicateKeys::kRefuse);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message, "duplicate key \"k\"");
}

TEST(ReadJson, RefusesWhatIsNotOneJsonDocument) {
  // Covers empty text, trailing text, two documents, a trailing comma, a comment, an invalid byte
  // inside a string, form feed and vertical tab used as whitespace, and a truncated literal.
  for (const char* text : {"", "{} x", "{}{}", "{\"a\":1,}", "// c\n{}", "{\"a\": \"\xFF\"}", "\f{}",
                           "[1] \v", "nul"}) {
    auto value = read_json(text);
    EXPECT_FALSE(value) << text;
    if (!value) {
      // Messages must be the reader's own, not passed through from nlohmann's exceptions.
      EXPECT_FALSE(value.error().message.starts_with("[json.exception")) << value.error().message;
    }
  }
}

// A NUL byte would end the text early for nlohmann's lexer; JSON has no place for one.
TEST(ReadJson, RefusesANulByteAnywhere) {
  using namespace std::string_literals;
  // The s suffix keeps each embedded NUL in the std::string; built from a char pointer, the text
  // would stop at the first NUL.
  for (const std::string& text : {"{\"code\":\"1\"}\0garbage"s, "{}\0"s, "\0{}"s, "[1,\0 2]"s, "{\"a\":\"x\0y\"}"s}) {
    auto value = read_json(text);
    ASSERT_FALSE(value) << "NUL at " << text.find('\0');
    EXPECT_EQ(value.error().message, "the text contains a NUL byte");
  }
}

// Long lists of containers once cost time quadratic in their count; these must read at once.
TEST(ReadJson, ReadsLongListsOfObjects) {
  std::string array = "[";
  while (array.size() < 2 * 1024 * 1024) array += "{},";
  // Replaces the final comma with ]. Each element takes 3 bytes, so the element count is (size -
  // 1) / 3.
  array.back() = ']';
  std::string object = "{";
  for (int i = 0; i < 150'000; ++i) object += "\"k" + std::to_string(i) + "\":{\"v\":[]},";
  object.back() = '}';

  for (const auto duplicates : {DuplicateKeys::kLastWins, DuplicateKeys::kRefuse}) {
    auto objects = read_json(array, duplicates);
    ASSERT_TRUE(objects);
    EXPECT_EQ(objects->size(), (array.size() - 1) / 3);
    auto members = read_json(object, duplicates);
    ASSERT_TRUE(members);
    EXPECT_EQ(members->size(), 150'000u);
    EXPECT_EQ((*members)["k149999"], nlohmann::json::parse(R"({"v":[]})"));
  }

  // Reopens the object and appends a second k0, so kRefuse meets exactly one duplicate among
  // 150001 members.
  object.back() = ',';
  object += "\"k0\":{}}";
  auto repeated = read_json(object, DuplicateKeys::kRefuse);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().message, "duplicate key \"k0\"");
}

struct IgnoringCase {
  const char* text;
  const char* read;  // empty: refused
};

TEST(ReadJsonIgnoring, ReadsALeftOutMemberAsNullAndEverythingElseByTheRules) {
  // 129 levels under g go deeper than the 128 limit, so depth is checked even inside the left-out
  // value.
  const std::string deep = R"({"g":)" + std::string(129, '[') + std::string(129, ']') + "}";
  // The first case hides quotes, brackets and braces inside strings of the left-out value, so
  // skipping it must follow string escapes to find where the value ends.
  const IgnoringCase cases[] = {
      {R"({"a":1,"g":{"s":"x\\\"}],{","n":[1,{"b":"}"}],"t":true},"c":"d"})", R"({"a":1,"c":"d","g":null})"},
      {R"( { "g" : "\"" , "g2" : [ ] } )", R"({"g":null,"g2":[]})"},
      {R"({"a":[1,2]})", R"({"a":[1,2]})"},
      {R"({})", R"({})"},
      {R"([{"g":1}])", R"([{"g":1}])"},                 // not an object: read whole
      {R"({"\u0067":1})", R"({"g":1})"},                // a name with escapes: read whole
      {R"({"g":1,"a":tru})", ""},                       // what is kept is read by the rules
      {R"({"g":{"a":1})", ""},                          // the left-out value does not end
      {R"({"g":1} x)", ""},
      {"\xEF\xBB\xBF{\"g\":1}", ""},
      {deep.c_str(), ""},
  };
  for (const IgnoringCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = read_json_ignoring(c.text, {"g"});
    // An empty expected text marks a case that must be refused.
    if (*c.read == '\0') {
      EXPECT_FALSE(read);
    } else {
      ASSERT_TRUE(read) << read.error().message;
      // Compared as parsed JSON values, so member order and spacing in the expected text do not
      // matter.
      EXPECT_EQ(*read, nlohmann::json::parse(c.read));
    }
  }
  // A NUL byte inside the left-out value is refused too.
  EXPECT_FALSE(read_json_ignoring(std::string_view("{\"g\":\"\0\"}", 9), {"g"}));
}

}  // namespace
}  // namespace tessarin
