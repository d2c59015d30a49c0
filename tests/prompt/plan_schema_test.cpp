/*
 * Pins down the two JSON schemas the prompt code offers for a plan. The strict one is a checked-in
 * file of 70,000 to 80,000 bytes with one or more alternatives per action op. The short one only
 * fixes the top-level shape. The fixture parses the strict text with ordered_json, so key order,
 * which these tests treat as part of the schema, is kept, and alternative() picks the nth
 * alternative of an op. check_shapes walks the nested schemas recursively to enforce the layout
 * rules, and the last test runs sample plans through schema_accepts against both schemas.
 */
#include "prompt/plan_schema.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "schema_validator.h"

namespace tessarin::prompt {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using tessarin::testing::schema_accepts;

// Keys in stored order; with ordered_json that is the order they had in the parsed text.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, unused] : object.items()) keys.push_back(key);
  return keys;
}

using Keys = std::vector<std::string>;

// The plan schema read back with its key order kept.
class StrictPlanSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    // Plain json stores objects sorted by key and would hide order errors, hence ordered_json.
    schema_ = ordered_json::parse(strict_plan_schema());
    // The action alternatives in file order; several tests below depend on that order.
    alternatives_ = schema_["properties"]["actions"]["items"]["anyOf"];
  }

  // Returns the nth alternative whose op const equals op, counting from zero. If there is none,
  // the test is marked failed and an empty value comes back.
  ordered_json alternative(const std::string& op, size_t nth = 0) const {
    for (const auto& candidate : alternatives_) {
      // The decrement runs only for a matching op because && skips it otherwise, so nth counts
      // matches, e.g. 12 gives the thirteenth load_algorithm alternative.
      if (candidate["properties"]["op"]["const"] == op && nth-- == 0) return candidate;
    }
    ADD_FAILURE() << "no alternative " << op;
    return {};
  }

  ordered_json schema_;
  ordered_json alternatives_;
};

TEST_F(StrictPlanSchema, IsTheCheckedInFileAsOneSpaceIndentedAsciiJson) {
  // Binary mode keeps line endings untouched, so the built-in text must equal the file under the
  // source tree byte for byte.
  std::ifstream in(std::string(TESSARIN_SOURCE_DIR) + "/src/prompt/plan_schema.json", std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  const std::string_view text = strict_plan_schema();
  EXPECT_EQ(text, file.str());
  for (const char c : text) ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80) << "not ASCII";
  // Dumping with indent 1 plus a trailing newline must reproduce the text exactly, which fixes
  // indentation and key order. dump writes non-ASCII raw by default, so the loop above is what
  // rules it out.
  EXPECT_EQ(schema_.dump(1) + "\n", text);
  EXPECT_GT(text.size(), 70'000u);
  EXPECT_LT(text.size(), 80'000u);
}

TEST_F(StrictPlanSchema, TopLevelHasTheFixedKeysInOrder) {
  // At the top level $comment comes first; inside nested objects check_shapes expects it last.
  EXPECT_EQ(keys_of(schema_), (Keys{"$comment", "type", "properties", "required", "additionalProperties"}));
  EXPECT_EQ(schema_["type"], "object");
  EXPECT_EQ(schema_["required"], ordered_json({"message", "actions"}));
  EXPECT_EQ(schema_["additionalProperties"], false);
  EXPECT_EQ(keys_of(schema_["properties"]), (Keys{"message", "actions"}));
  EXPECT_EQ(schema_["properties"]["message"].dump(), R"({"type":"string","maxLength":100})");
  const auto& actions = schema_["properties"]["actions"];
  EXPECT_EQ(keys_of(actions), (Keys{"type", "minItems", "maxItems", "items"}));
  EXPECT_EQ(actions["minItems"], 1);
  // A plan carries 1 to 40 actions; the last test checks that 40 pass and 41 fail.
  EXPECT_EQ(actions["maxItems"], 40);
  EXPECT_EQ(keys_of(actions["items"]), (Keys{"anyOf"}));
}

TEST_F(StrictPlanSchema, HasTheAlternativesOfEveryOpInOrder) {
  const std::vector<std::string> ops = {
      "reply", "toast", "set_code", "edit_code", "patch_code", "run_circuit", "decompose", "load_algorithm",
      "compose_circuit", "prepare_state", "append_gates", "fix_code", "set_settings", "wrap_loop", "switch_tab",
      "analysis_view", "run_sweep", "apply_loop_sweep", "set_sweep_var", "set_sweep_target", "configure_sweep",
      "export_sweep", "export_circuit", "spreadsheet_new", "spreadsheet_from_circuit", "spreadsheet_add_sheet",
      "spreadsheet_set_cells", "spreadsheet_add_chart", "spreadsheet_update_chart", "spreadsheet_clear",
      "spreadsheet_rename_sheet", "slides_new", "slides_from_circuit", "slides_add", "slides_update", "videos_new",
      "videos_from_circuit", "videos_add_text", "storage_create", "storage_delete", "storage_list",
      "register_gate_code", "insert_code", "delete_lines", "delete_code", "replace_line", "comment_code",
      "rename_identifier", "clear_code", "undo", "redo", "goto_line", "select_lines", "format_code", "add_label",
      "annotate", "remove_gates", "replace_gate", "insert_gate", "invert_circuit", "set_qubits", "set_theme",
      "open_docs", "step_by_step", "zoom", "storage_open", "storage_rename", "storage_duplicate", "storage_move",
      "storage_write", "spreadsheet_delete_sheet", "spreadsheet_remove_chart", "spreadsheet_sort",
      "spreadsheet_set_column_width", "spreadsheet_fill_series", "slides_delete", "slides_move", "slides_duplicate",
      "slides_set_theme", "slides_present", "videos_add_clip", "videos_set_duration", "videos_play", "puzzles_open",
      "nmr_set", "nmr_run"};
  // Four ops have several alternatives, 18 + 3 + 2 + 2 = 25 in all, and the other 82 have one
  // each: 82 + 25 = 107.
  ASSERT_EQ(ops.size(), 86u);
  ASSERT_EQ(alternatives_.size(), 107u);

  std::vector<std::string> first_seen;
  std::map<std::string, int> count;
  std::string previous;
  for (const auto& alternative : alternatives_) {
    const std::string op = alternative["properties"]["op"]["const"];
    // count[op]++ is 0 only at an op's first alternative. Any later one must directly follow
    // another alternative of the same op, so each op's alternatives form one block.
    if (count[op]++ == 0) {
      first_seen.push_back(op);
    } else {
      EXPECT_EQ(op, previous) << "the alternatives of one op stand together";
    }
    previous = op;
  }
  // The order of first appearances must match ops, which fixes the order of the blocks.
  EXPECT_EQ(first_seen, ops);
  for (const auto& [op, n] : count) {
    // Ops with more than one alternative and how many each has; every other op must have exactly
    // one.
    const std::map<std::string, int> several = {
        {"load_algorithm", 18}, {"spreadsheet_set_cells", 3}, {"comment_code", 2}, {"remove_gates", 2}};
    EXPECT_EQ(n, several.contains(op) ? several.at(op) : 1) << op;
  }
}

// Walks every schema below the top level and checks the shape rules: key order of objects, arrays, field
// schemas and anyOf holders; additionalProperties false on every object; required keys in property order.
void check_shapes(const ordered_json& node, const std::string& where, int& objects) {
  // An anyOf holder carries no other key, and each choice is checked on its own path.
  if (node.contains("anyOf")) {
    EXPECT_EQ(keys_of(node), Keys{"anyOf"}) << where;
    for (size_t i = 0; i < node["anyOf"].size(); ++i) {
      check_shapes(node["anyOf"][i], where + "/anyOf/" + std::to_string(i), objects);
    }
    return;
  }
  const auto& type = node["type"];
  // Objects list type, properties, required if present, additionalProperties, then $comment last
  // if present.
  if (type == "object") {
    ++objects;
    Keys expected = {"type", "properties"};
    if (node.contains("required")) expected.push_back("required");
    expected.push_back("additionalProperties");
    if (node.contains("$comment")) expected.push_back("$comment");
    EXPECT_EQ(keys_of(node), expected) << where;
    EXPECT_EQ(node["additionalProperties"], false) << where;
    const Keys properties = keys_of(node["properties"]);
    if (node.contains("required")) {
      // A required list, when present, is never empty.
      EXPECT_FALSE(node["required"].empty()) << where;
      // Required keys appear in property order.
      size_t at = 0;
      // at only moves forward, so a required key listed before an earlier property fails. E.g.
      // required [b, a] with properties a, b: a is searched for from b's index, runs off the end
      // and fails the check below.
      for (const auto& key : node["required"]) {
        while (at < properties.size() && properties[at] != key) ++at;
        EXPECT_LT(at, properties.size()) << where << " required " << key;
      }
    }
    for (const auto& key : properties) check_shapes(node["properties"][key], where + "/" + key, objects);
  } else if (type == "array") {
    // Arrays list type, then minItems and maxItems if present, in that order, then items.
    Keys expected = {"type"};
    if (node.contains("minItems")) expected.push_back("minItems");
    if (node.contains("maxItems")) expected.push_back("maxItems");
    expected.push_back("items");
    EXPECT_EQ(keys_of(node), expected) << where;
    check_shapes(node["items"], where + "/items", objects);
  } else {
    // Any other node is a scalar field: type first, then at most one restriction from a fixed set.
    const Keys keys = keys_of(node);
    ASSERT_FALSE(keys.empty()) << where;
    EXPECT_EQ(keys[0], "type") << where;
    EXPECT_LE(keys.size(), 2u) << where;
    if (keys.size() == 2) {
      EXPECT_TRUE(keys[1] == "const" || keys[1] == "enum" || keys[1] == "pattern" || keys[1] == "minimum" ||
                  keys[1] == "maxLength")
          << where << " " << keys[1];
    }
    const std::set<std::string> scalars = {"string", "integer", "number", "boolean"};
    // type may be a list of scalar names, as in the value field of set_settings.
    if (type.is_array()) {
      for (const auto& member : type) EXPECT_TRUE(scalars.contains(member)) << where;
    } else {
      EXPECT_TRUE(scalars.contains(type)) << where;
    }
  }
}

TEST_F(StrictPlanSchema, EverySchemaHasItsKeysInTheFixedOrder) {
  int objects = 0;
  // The walk starts at the actions array, so the top-level schema, whose $comment comes first, is
  // not held to the nested rules.
  check_shapes(schema_["properties"]["actions"], "/actions", objects);
  // 107 alternatives, 20 compose parts, 36 params objects and the nested items objects.
  EXPECT_GT(objects, 107 + 20 + 36);

  for (const auto& alternative : alternatives_) {
    const Keys properties = keys_of(alternative["properties"]);
    ASSERT_FALSE(properties.empty());
    EXPECT_EQ(properties[0], "op");
    // Compared as compact text, so the op field is exactly a string const with nothing beside it.
    EXPECT_EQ(alternative["properties"]["op"].dump(),
              R"({"type":"string","const":)" + alternative["properties"]["op"]["const"].dump() + "}");
    EXPECT_EQ(alternative["required"][0], "op");
    // The only alternative with a $comment is annotate's.
    EXPECT_EQ(alternative.contains("$comment"), alternative["properties"]["op"]["const"] == "annotate");
  }
  EXPECT_EQ(alternative("annotate")["$comment"],
            "also required by the validator (not by this grammar, to keep Vexil's key order): text");
}

TEST_F(StrictPlanSchema, ComposePartsAreThePrepareTheAlgorithmsAndTheCodePart) {
  const ordered_json parts = alternative("compose_circuit")["properties"]["parts"];
  EXPECT_EQ(parts["minItems"], 1);
  EXPECT_EQ(parts["maxItems"], 8);
  const auto& choices = parts["items"]["anyOf"];
  // One prepare part, the 18 algorithm parts, then the code part at index 19.
  ASSERT_EQ(choices.size(), 20u);
  EXPECT_EQ(choices[0].dump(),
            R"({"type":"object","properties":{"type":{"type":"string","const":"prepare"},"kind":{"type":"string","enum":)"
            R"(["basis","plus","minus","uniform","ones","zeros","biased","mixed","amplitude_vector","bloch"]},)"
            R"("bits":{"type":"string","pattern":"^[01]{1,32}$"},"numQubits":{"type":"integer"}},"required":["type"],)"
            R"("additionalProperties":false})");
  EXPECT_EQ(choices[19].dump(),
            R"({"type":"object","properties":{"type":{"type":"string","const":"code"},"code":{"type":"string"}},)"
            R"("required":["type","code"],"additionalProperties":false})");
  // Each algorithm part is its load_algorithm alternative with op replaced by type "algorithm".
  for (size_t i = 0; i < 18; ++i) {
    // The i-th load_algorithm alternative corresponds to choice i + 1, since choice 0 is the
    // prepare part.
    ordered_json expected = alternative("load_algorithm", i);
    ASSERT_EQ(keys_of(expected["properties"]), (Keys{"op", "name", "params", "callMode"}));
    EXPECT_EQ(expected["required"], ordered_json({"op", "name"}));
    EXPECT_FALSE(expected["properties"]["params"].contains("required"));
    std::string text = expected.dump();
    const std::string op = R"("op":{"type":"string","const":"load_algorithm"})";
    // Only the first occurrence is replaced each time, the op field and then the head of required;
    // the rest of the text must match unchanged.
    text.replace(text.find(op), op.size(), R"("type":{"type":"string","const":"algorithm"})");
    const std::string required = R"("required":["op",)";
    text.replace(text.find(required), required.size(), R"("required":["type",)");
    EXPECT_EQ(choices[i + 1].dump(), text) << i;
  }
}

TEST_F(StrictPlanSchema, KeepsTheFieldsOfSampleRowsExactly) {
  struct Case {
    std::string op;
    size_t nth;
    std::string field;
    std::string schema;
  };
  // nth selects among an op's alternatives, e.g. the thirteenth load_algorithm alternative, whose
  // modulus enum the plan cases rely on (21 passes, 22 fails). In the raw string, four backslashes
  // are JSON for two, so the path pattern refuses a leading slash or backslash.
  const Case cases[] = {
      {"storage_open", 0, "path", R"({"type":"string","pattern":"^[^/\\\\].*$"})"},
      {"load_algorithm", 12, "params",
       R"({"type":"object","properties":{"modulus":{"type":"integer","enum":[15,21,33,35,39,51]},)"
       R"("base":{"type":"integer"},"countingQubits":{"type":"integer"},"wires":{"type":"string"}},)"
       R"("additionalProperties":false})"},
      {"spreadsheet_set_cells", 1, "values",
       R"({"type":"array","minItems":1,"maxItems":200,"items":{"anyOf":[{"type":["string","number","boolean"]},)"
       R"({"type":"array","minItems":1,"maxItems":26,"items":{"type":["string","number","boolean"]}}]}})"},
      {"configure_sweep", 0, "showWhen",
       R"({"type":"array","maxItems":4,"items":{"type":"object","properties":{"op":{"type":"string","enum":)"
       R"(["gt","gte","lt","lte","eq","ne"]},"raw":{"type":"string"},"join":{"type":"string","enum":["and","or"]}},)"
       R"("required":["op","raw"],"additionalProperties":false}})"},
      {"slides_update", 0, "slide", R"({"type":"integer","minimum":1})"},
      {"set_settings", 0, "value", R"({"type":["string","number","boolean"]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(alternative(c.op, c.nth)["properties"][c.field].dump(), c.schema) << c.op << " " << c.field;
  }
  // The shipped text has a space after each colon, so this finds the same pattern in the file text
  // itself, not only in a re-dump.
  EXPECT_NE(strict_plan_schema().find(R"("pattern": "^[^/\\\\].*$")"), std::string_view::npos);
  // Required lists differ per op: run_circuit needs only op, while prepare_state and add_label
  // name further fields.
  EXPECT_EQ(alternative("prepare_state")["required"], ordered_json({"op", "kind"}));
  EXPECT_EQ(alternative("add_label")["required"], ordered_json({"op", "wire", "text"}));
  EXPECT_EQ(alternative("run_circuit")["required"], ordered_json({"op"}));
}

TEST(ShortPlanSchema, IsTheCompactSortedValueTree) {
  // A json object dumps with sorted keys, so short_plan_schema must be exactly that compact sorted
  // text, spelled out below.
  const json tree = {{"type", "object"},
                     {"properties", {{"message", {{"type", "string"}}}, {"actions", {{"type", "array"}}}}},
                     {"required", {"message", "actions"}},
                     {"additionalProperties", false}};
  EXPECT_EQ(short_plan_schema(), tree.dump());
  EXPECT_EQ(short_plan_schema(),
            R"({"additionalProperties":false,"properties":{"actions":{"type":"array"},"message":{"type":"string"}},)"
            R"("required":["message","actions"],"type":"object"})");
}

// Which plans each schema admits.
TEST(PlanSchemas, AdmitThePlansTheirRulesAllow) {
  const json strict = json::parse(strict_plan_schema());
  const json brief = json::parse(short_plan_schema());
  struct Case {
    std::string plan;
    bool strict;
    bool brief;
  };
  // One character over the 100-character limit on message.
  const std::string long_message(101, 'm');
  const std::string toast = R"({"op":"toast","message":"hi"})";
  // Wraps one action in an otherwise valid plan.
  auto one = [](const std::string& action) { return R"({"message":"ok","actions":[)" + action + "]}"; };
  std::string forty = toast;
  // forty holds 40 toast actions, the most the strict schema allows; one more toast makes it fail.
  for (int i = 1; i < 40; ++i) forty += "," + toast;
  // Each case gives the plan, then whether the strict and the short schema accept it. The short
  // one checks only the top level, so here it also admits unknown ops and extra fields in actions.
  // The strict one refuses an unknown op, an extra field, a range cell ref, a lowercase range,
  // modulus 22 or a modulus for qft. It also refuses a code part without code and a comment_code
  // from of 0. It accepts annotate without text, which the annotate $comment leaves to the
  // validator.
  const Case cases[] = {
      {one(R"({"op":"run_circuit"})"), true, true},
      {R"({"message":")" + std::string(100, 'm') + R"(","actions":[{"op":"run_circuit"}]})", true, true},
      {R"({"message":")" + long_message + R"(","actions":[{"op":"run_circuit"}]})", false, true},
      {R"({"message":"ok","actions":[]})", false, true},
      {R"({"message":"ok","actions":[)" + forty + "]}", true, true},
      {R"({"message":"ok","actions":[)" + forty + "," + toast + "]}", false, true},
      {R"({"message":"ok","actions":[{"op":"run_circuit"}],"extra":1})", false, false},
      {R"({"message":"ok"})", false, false},
      {R"({"message":1,"actions":[]})", false, false},
      {one(R"({"op":"launch_rocket"})"), false, true},
      {one(R"({"op":"run_circuit","speed":2})"), false, true},
      {one(R"({"op":"spreadsheet_set_cells","range":"A1","value":3})"), true, true},
      {one(R"({"op":"spreadsheet_set_cells","range":"A1:B2","values":[1,["x",true]]})"), true, true},
      {one(R"({"op":"spreadsheet_set_cells","cells":[{"ref":"AA10","value":"x"}]})"), true, true},
      {one(R"({"op":"spreadsheet_set_cells","cells":[{"ref":"A1:B2","value":"x"}]})"), false, true},
      {one(R"({"op":"spreadsheet_set_cells","range":"a1","value":3})"), false, true},
      {one(R"({"op":"storage_create","kind":"videos"})"), true, true},
      {one(R"({"op":"storage_create","kind":"folder"})"), false, true},
      {one(R"({"op":"storage_open","path":"a/b.tess"})"), true, true},
      {one(R"({"op":"storage_open","path":"/etc"})"), false, true},
      {one(R"({"op":"storage_open","path":"\\share"})"), false, true},
      {one(R"({"op":"load_algorithm","name":"shor","params":{"modulus":21}})"), true, true},
      {one(R"({"op":"load_algorithm","name":"shor","params":{"modulus":22}})"), false, true},
      {one(R"({"op":"load_algorithm","name":"qft","params":{"modulus":21}})"), false, true},
      {R"({"message":"ok","actions":[{"op":"compose_circuit","parts":[{"type":"prepare","kind":"plus"},)"
       R"({"type":"algorithm","name":"qft","params":{"numQubits":3}},{"type":"code","code":"x"}]}]})", true, true},
      {one(R"({"op":"compose_circuit","parts":[{"type":"code"}]})"), false, true},
      {one(R"({"op":"annotate"})"), true, true},
      {one(R"({"op":"comment_code","from":2})"), true, true},
      {one(R"({"op":"comment_code","from":0})"), false, true},
      {one(R"({"op":"remove_gates","wire":1})"), true, true},
  };
  for (const auto& c : cases) {
    const json plan = json::parse(c.plan);
    // Only the first 200 characters go into the failure message, since the forty-action plans are
    // long.
    EXPECT_EQ(schema_accepts(strict, plan), c.strict) << c.plan.substr(0, 200);
    EXPECT_EQ(schema_accepts(brief, plan), c.brief) << c.plan.substr(0, 200);
  }
}

}  // namespace
}  // namespace tessarin::prompt
