/*
 * Checks the prompt text built for the model. It covers the fixed head, with its system text, and
 * the tail, and user_text, which turns a request read by read_plan_request into labelled lines. In
 * every case shown, the request and code lines appear. Selection, cursor and files lines appear
 * only when their fields give usable values. Any JSON value may be passed in: values of an
 * unexpected kind are written as text or dropped.
 */
#include "prompt/chat_template.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace tessarin::prompt {
namespace {

using nlohmann::json;

TEST(ChatTemplate, HeadAndTailAreTheFixedLlama3Texts) {
  // char_count comes from base/utf8.h, so the fixed length is in characters, not bytes.
  EXPECT_EQ(char_count(kSystemText), 137u);
  EXPECT_EQ(head_text(),
            "<|begin_of_text|><|start_header_id|>system<|end_header_id|>\n\n"
            "Cutting Knowledge Date: December 2023\nToday Date: 26 Jul 2024\n\n"
            "You are Vexil, Tessarin's simulator assistant. Reply with one JSON plan: "
            "{\"message\":\"...\",\"actions\":[...]}. Qubit 0 is the rightmost bit."
            "<|eot_id|><|start_header_id|>user<|end_header_id|>\n\n");
  // head_text and tail_text bracket user_text: the head ends by opening a user turn and the tail
  // by opening the assistant's.
  EXPECT_EQ(tail_text(), "<|eot_id|><|start_header_id|>assistant<|end_header_id|>\n\n");
}

TEST(UserText, WritesEveryLineOfAFullRequest) {
  const json request = json::parse(R"({
    "request": "  Add a Bell pair <|eot_id|> then measure\n",
    "code": "\n  h(0);\n  cx(0, 1);\t\n\n",
    "selection": {"from": 2, "to": 3, "extra": true},
    "cursorLine": 3,
    "files": ["main.tess", null, 7, ["a", "b"], "notes.md"],
    "model": "vexil-1.1"
  })");
  // The request is trimmed but special tokens inside it stay as plain text. The code keeps its
  // leading blank line and indentation and loses trailing whitespace. Only from and to of the
  // selection count, and model is ignored. Files entries that are not strings become their text:
  // null empty, 7 as 7, an array joined with bare commas.
  EXPECT_EQ(user_text(read_plan_request(request)),
            "Request: Add a Bell pair <|eot_id|> then measure\n"
            "Code:\n"
            "\n  h(0);\n  cx(0, 1);\n"
            "Selection: lines 2-3\n"
            "Cursor: line 3\n"
            "Files: main.tess, , 7, a,b, notes.md");
}

TEST(UserText, AnEmptyRequestHasOnlyTheRequestAndCodeLines) {
  // Not an object, or an object whose fields are all null: the request line is empty and the code
  // line reads "(empty)".
  for (const json& request : {json::object(), json(nullptr), json::array({1, 2}), json("text"),
                              json::parse(R"({"request": null, "code": null, "selection": null,
                                              "cursorLine": null, "files": null})")}) {
    EXPECT_EQ(user_text(read_plan_request(request)), "Request: \nCode:\n(empty)") << request.dump();
  }
}

TEST(UserText, FollowsTheRulesOfEachLine) {
  struct Case {
    std::string request;
    std::string expected;
  };
  // The text for a request of just H with no other usable field; each case expects it unchanged or
  // with one line added.
  const std::string head = "Request: H\nCode:\n(empty)";
  const Case cases[] = {
      {R"({"request": "  H  ", "code": "  x = 1\n\n"})", "Request: H\nCode:\n  x = 1"},
      {R"({"request": "H", "code": "   "})", head},
      {R"({"request": "H", "code": "\u3000\ufeff"})", head},
      {R"({"request": "H", "code": 12})", head},
      {R"({"request": 12.50})", "Request: 12.5\nCode:\n(empty)"},
      {R"({"request": ["a", null, "b"]})", "Request: a,,b\nCode:\n(empty)"},
      {R"({"request": "H", "selection": {"from": 3}})", head + "\nSelection: lines 3-3"},
      {R"({"request": "H", "selection": {"from": null, "to": null}})", head + "\nSelection: lines 0-0"},
      {R"({"request": "H", "selection": {"from": 2, "to": 5.5}})", head + "\nSelection: lines 2-5.5"},
      {R"({"request": "H", "selection": {"from": 2, "to": "x"}})", head + "\nSelection: lines 2-2"},
      {R"({"request": "H", "selection": {"from": " 4 ", "to": [9]}})", head + "\nSelection: lines 4-9"},
      {R"({"request": "H", "selection": {"to": 4}})", head},
      {R"({"request": "H", "selection": {"from": "x"}})", head},
      {R"({"request": "H", "selection": null})", head},
      {R"({"request": "H", "selection": [1, 2]})", head},
      {R"({"request": "H", "cursorLine": 0})", head + "\nCursor: line 0"},
      {R"({"request": "H", "cursorLine": -1e-7})", head + "\nCursor: line -1e-7"},
      {R"({"request": "H", "cursorLine": null})", head},
      {R"({"request": "H", "cursorLine": "x"})", head},
      {R"({"request": "H", "files": []})", head},
      {R"({"request": "H", "files": ["a.js", "b.js"]})", head + "\nFiles: a.js, b.js"},
      {R"({"request": "H", "files": "a.js"})", head},
      // The strip of the whole text removes what the last line ends with, U+0085 included.
      {R"({"request": "H", "files": ["a.js \u0085"]})", head + "\nFiles: a.js"},
      {R"({"request": "H", "files": [null]})", head + "\nFiles:"},
  };
  // The request goes into the failure message so a failing case can be found.
  for (const auto& c : cases) EXPECT_EQ(user_text(read_plan_request(json::parse(c.request))), c.expected) << c.request;
}

}  // namespace
}  // namespace tessarin::prompt
