/*
 * Tests `validate_plan_request`, which takes a parsed JSON body and returns either a reduced JSON
 * object or an error message, and `take_model_field`, which removes `model` from the reduced body
 * and returns it when it is a string. A table of cases pairs each body with the exact message
 * expected, and the first test runs them all. The second test checks what the reduced body keeps
 * and what taking the model leaves behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_reader.h"
#include "bridge/plan_request.h"

namespace tessarin::bridge {
namespace {

using nlohmann::json;

// Repeats `one` n times; with a multibyte sequence the limit cases show that lengths count
// characters, not bytes: 600 four-byte characters (2400 bytes) are still accepted.
std::string chars(size_t n, std::string_view one = "a") {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += one;
  return text;
}

// Adds a valid request unless the case sets one, so the case fails only on the field it tests
// rather than on a missing request.
json with(json body) {
  if (!body.contains("request")) body["request"] = "add a Hadamard gate";
  return body;
}

json names(size_t n, size_t length) { return json(std::vector<std::string>(n, chars(length))); }

struct Case {
  std::string name;
  json body;
  std::string message;  // empty: accepted
};

// One message covers too many names, too long a name and a non-string entry; only a non-array
// `files` gets its own message.
const std::string kFiles = "files must be at most 200 strings of at most 300 characters";
// Follows "unknown model " plus the value as JSON text, cut to 40 characters: 60 m's show as a
// quote and 39 m's with no closing quote.
const std::string kUnknown = R"(: use "vexil-1.1" or "vexil-1.0")";

std::vector<Case> cases() {
  // Emptiness is judged after trimming whitespace, but length counts it: 599 characters padded by
  // two spaces fail. Only `from` and `to` are type-checked, `from` first, and null, negative or
  // fractional numbers pass. Request faults come before model and code.
  return {
      {"Array", json::array(), "the body must be a JSON object"},
      {"String", "request", "the body must be a JSON object"},
      {"Number", 1, "the body must be a JSON object"},
      {"Null", nullptr, "the body must be a JSON object"},
      {"NoRequest", json::object(), "request (string) is required"},
      {"NullRequest", {{"request", nullptr}}, "request (string) is required"},
      {"NumberRequest", {{"request", 5}}, "request (string) is required"},
      {"WhiteRequest", {{"request", " \t\r\n\xE3\x80\x80\xC2\x85"}}, "request is empty"},
      {"Request600", {{"request", chars(600)}}, ""},
      {"Request600FourByte", {{"request", chars(600, "\xF0\x9F\x98\x80")}}, ""},
      {"Request601", {{"request", chars(601)}}, "request is longer than 600 characters"},
      {"Request599Padded", {{"request", " " + chars(599) + " "}}, "request is longer than 600 characters"},
      {"Code8000", with({{"code", chars(8000, "\xC3\xA9")}}), ""},
      {"Code8001", with({{"code", chars(8001)}}), "code is longer than 8000 characters"},
      {"CodeArray", with({{"code", json::array()}}), "code must be a string"},
      {"CodeNull", with({{"code", nullptr}}), ""},
      {"SelectionEmpty", with({{"selection", json::object()}}), ""},
      {"SelectionFromOnly", with({{"selection", {{"from", 3}}}}), ""},
      {"SelectionNulls", with({{"selection", {{"from", nullptr}, {"to", -1.5}, {"extra", "x"}}}}), ""},
      {"SelectionBadBoth", with({{"selection", {{"from", "1"}, {"to", true}}}}), "selection.from must be a number"},
      {"SelectionBadTo", with({{"selection", {{"from", 1}, {"to", true}}}}), "selection.to must be a number"},
      {"SelectionArray", with({{"selection", json::array({1, 2})}}), "selection must be {from, to} or null"},
      {"SelectionString", with({{"selection", "1-2"}}), "selection must be {from, to} or null"},
      {"CursorFraction", with({{"cursorLine", 12.5}}), ""},
      {"CursorNegative", with({{"cursorLine", -1}}), ""},
      {"CursorText", with({{"cursorLine", "12"}}), "cursorLine must be a number or null"},
      {"FilesEmpty", with({{"files", json::array()}}), ""},
      {"Files200", with({{"files", names(200, 300)}}), ""},
      {"Files201", with({{"files", names(201, 1)}}), kFiles},
      {"FileName301", with({{"files", names(1, 301)}}), kFiles},
      {"FileNumber", with({{"files", json::array({"a.qasm", 3})}}), kFiles},
      {"FilesString", with({{"files", "a.qasm"}}), "files must be an array of strings"},
      {"ModelKnown", with({{"model", "vexil-1.0"}}), ""},
      {"ModelNull", with({{"model", nullptr}}), ""},
      {"ModelCapitals", with({{"model", "VEXIL-1.1"}}), "unknown model \"VEXIL-1.1\"" + kUnknown},
      {"ModelNumber", with({{"model", 11}}), "unknown model 11" + kUnknown},
      {"ModelObject", with({{"model", {{"id", "vexil-1.1"}}}}), R"(unknown model {"id":"vexil-1.1"})" + kUnknown},
      {"ModelLong", with({{"model", chars(60, "m")}}), "unknown model \"" + chars(39, "m") + kUnknown},
      {"ModelEscaped", with({{"model", "a\"b"}}), R"(unknown model "a\"b")" + kUnknown},
      {"FirstFaultWins", {{"request", " "}, {"model", "x"}, {"code", 1}}, "request is empty"},
  };
}

TEST(ValidatePlanRequest, AcceptsOrGivesTheFirstFaultsMessage) {
  for (const Case& c : cases()) {
    const auto result = validate_plan_request(c.body);
    if (c.message.empty()) {
      // On an unexpected refusal, prints the message the validator gave.
      EXPECT_TRUE(result.has_value()) << c.name << ": " << (result ? "" : result.error());
    } else {
      // ASSERT ends the whole test here, so no later case runs after a wrongly accepted one.
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), c.message) << c.name;
    }
  }
}

TEST(ValidatePlanRequest, KeepsOnlyTheSixKeysUnchanged) {
  // Holds an unknown key and a differently cased `Request`; both must be dropped, while whitespace
  // and nested extra keys in kept values stay.
  const auto body = read_json(R"({"request":" add X ","code":null,"selection":{"from":1,"x":[2]},)"
                              R"("cursorLine":4,"files":["a"],"model":null,"extra":true,"Request":"no"})");
  ASSERT_TRUE(body);
  auto reduced = validate_plan_request(*body);
  ASSERT_TRUE(reduced);
  // The dump lists keys in sorted order, as nlohmann's default object does.
  EXPECT_EQ(reduced->dump(),
            R"({"code":null,"cursorLine":4,"files":["a"],"model":null,"request":" add X ","selection":{"from":1,"x":[2]}})");
  // A null model yields no name, yet the key is still removed.
  EXPECT_EQ(take_model_field(*reduced), std::nullopt);
  EXPECT_FALSE(reduced->contains("model"));

  auto named = validate_plan_request(json{{"request", "r"}, {"model", "vexil-1.1"}});
  ASSERT_TRUE(named);
  EXPECT_EQ(take_model_field(*named), "vexil-1.1");
  EXPECT_EQ(named->dump(), R"({"request":"r"})");

  auto bare = validate_plan_request(json{{"request", "r"}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(take_model_field(*bare), std::nullopt);
}

}  // namespace
}  // namespace tessarin::bridge
