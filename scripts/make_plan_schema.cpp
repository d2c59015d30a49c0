// Developer tool: writes the strict plan schema from its compact description (the format is explained at
// the top of src/prompt/plan_schema.desc). Built by CMake with the program, so it needs nothing the build
// does not already have.
//
//   make_plan_schema DESCRIPTION OUTPUT          writes OUTPUT (only when its bytes would change)
//   make_plan_schema --check DESCRIPTION FILE    exits 1 when FILE is not what DESCRIPTION gives
//
// The output is ASCII JSON indented by one space per level with a final line feed, keys in the order the
// description gives them. Any mistake in the description (unknown name, unused definition, bad type,
// repeated key) stops the tool with the line it is on.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// The words of one description line after its directive (and after its name, where it has one),
// kept with the line number for error messages.
struct Fields {
  int line = 0;
  std::vector<std::string> words;
};

// op is the name after "alt", or "load_algorithm" for an "algorithm" line. comment is filled by a
// comment line placed directly below.
struct Alternative {
  Fields fields;
  std::string op;
  std::string algorithm;  // set for a load_algorithm alternative
  std::string comment;
};

// One key of an object schema. required comes from a trailing '!' on the field name.
struct Property {
  std::string name;
  Json schema;
  bool required = false;
};

// Throws. main catches the error and prints it after the description path, with exit code 1.
[[noreturn]] void fail(int line, const std::string& message) {
  throw std::runtime_error("line " + std::to_string(line) + ": " + message);
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

bool is_scalar(std::string_view type) {
  return type == "string" || type == "integer" || type == "number" || type == "boolean";
}

// Example: const_string("x") gives {"type":"string","const":"x"}.
Json const_string(std::string_view value) { return Json{{"type", "string"}, {"const", value}}; }

// {"type": "object", "properties": {...}, "required": [...], "additionalProperties": false}, with
// "required" only when some key is required.
Json object_schema(int line, const std::vector<Property>& properties) {
  // ordered_json keeps keys in insertion order, so the output follows the description's order. A
  // repeated key is an error rather than an overwrite.
  Json members = Json::object();
  Json required = Json::array();
  for (const auto& property : properties) {
    if (members.contains(property.name)) fail(line, "key " + property.name + " appears twice");
    members[property.name] = property.schema;
    if (property.required) required.push_back(property.name);
  }
  Json schema{{"type", "object"}, {"properties", std::move(members)}};
  if (!required.empty()) schema["required"] = std::move(required);
  schema["additionalProperties"] = false;
  return schema;
}

// The constructor reads the whole description, one read_line per line. schema() then resolves
// every name into one JSON schema. The tables filled while reading are only consulted in schema(),
// so a line may refer to a name that is defined further down.
class Description {
 public:
  explicit Description(std::istream& in) {
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) read_line(line, text);
    if (plan_.line == 0) fail(line_count_, "no plan line");
  }

  Json schema() {
    actions_ = Json::array();
    // actions_ is built before the plan's fields are resolved, because ACTIONS expands to
    // actions_. An alternative that itself refers to ACTIONS sees only the alternatives built
    // before it.
    for (const auto& alternative : alternatives_) actions_.push_back(alternative_schema(alternative));
    // "$comment" is inserted first, so it comes before "type" in the ordered output. update() then
    // appends the object schema's keys.
    Json plan{{"$comment", plan_comment_}};
    plan.update(object_schema(plan_.line, properties(plan_)));
    // This runs after all resolution, because used_ is only filled while types are resolved.
    for (const auto& [name, line] : defined_) {
      if (!used_.contains(name)) fail(line, name + " is defined but never used");
    }
    return plan;
  }

 private:
  template <class T>
  using Named = std::map<std::string, std::pair<int, T>>;  // name -> (line, definition)

  // Which kind of line came just before, so that a comment line knows what it belongs to.
  enum class Above { kOther, kPlan, kAlternative };

  void read_line(int line, const std::string& text) {
    line_count_ = line;
    const std::vector<std::string> words = split_words(text);
    if (words.empty() || words[0].starts_with('#')) return;
    const std::string& directive = words[0];
    // Blank and '#' lines return above before this point, so they do not reset above_. Any other
    // line does. A comment must therefore follow its plan, alt or algorithm line with nothing else
    // in between, and a second comment in a row fails.
    const Above above = std::exchange(above_, Above::kOther);
    auto name_at = [&](size_t i) {
      if (words.size() <= i) fail(line, directive + " needs a name");
      return words[i];
    };
    // std::min keeps the start inside the words, so a line with fewer words gives an empty field
    // list.
    auto rest = [&](size_t from) { return Fields{line, {words.begin() + std::min(from, words.size()), words.end()}}; };
    auto define = [&](auto& table, const std::string& name, auto definition) {
      // defined_ is shared by all four tables, so an enum and an object with the same name also
      // clash.
      if (name == "ACTIONS" || name == "ALGORITHM_PARTS" || !defined_.emplace(name, line).second) {
        fail(line, name + " is defined twice or is a reserved name");
      }
      table[name] = {line, std::move(definition)};
    };

    if (directive == "comment") {
      if (above == Above::kOther) fail(line, "a comment belongs below a plan, alt or algorithm line");
      if (words.size() < 2) fail(line, "comment needs a text");
      std::string& target = above == Above::kPlan ? plan_comment_ : alternatives_.back().comment;
      // The directive is the first word and only blanks come before it, so the first "comment"
      // found is the directive. Adding 7, its length, gives the text after it. The text keeps its
      // inner spacing.
      const size_t start = text.find_first_not_of(" \t", text.find("comment") + 7);
      // Trailing blanks and a '\r' from CRLF files are cut.
      target = text.substr(start, text.find_last_not_of(" \t\r") + 1 - start);
    } else if (directive == "plan") {
      if (plan_.line != 0) fail(line, "a second plan line");
      plan_ = rest(1);
      above_ = Above::kPlan;
    } else if (directive == "alt") {
      alternatives_.push_back({rest(2), name_at(1), "", ""});
      above_ = Above::kAlternative;
    } else if (directive == "algorithm") {
      alternatives_.push_back({rest(2), "load_algorithm", name_at(1), ""});
      // The index is recorded so that ALGORITHM_PARTS can list the algorithm lines in description
      // order.
      algorithms_.push_back(alternatives_.size() - 1);
      above_ = Above::kAlternative;
    } else if (directive == "object") {
      define(objects_, name_at(1), rest(2));
    } else if (directive == "anyof") {
      define(anyofs_, name_at(1), rest(2));
    } else if (directive == "enum") {
      // At least one value after the name.
      if (words.size() < 3) fail(line, "enum needs values");
      define(enums_, name_at(1), rest(2).words);
    } else if (directive == "pattern") {
      if (words.size() != 3) fail(line, "pattern needs a name and one regular expression without blanks");
      define(patterns_, words[1], words[2]);
    } else {
      fail(line, "unknown line kind " + directive);
    }
  }

  // Each field is split at its first colon, so the type may contain further colons. Example:
  // "steps!:array[1,8]:STEP" gives name "steps", required, type "array[1,8]:STEP".
  std::vector<Property> properties(const Fields& fields) {
    std::vector<Property> result;
    for (const auto& field : fields.words) {
      const size_t colon = field.find(':');
      if (colon == std::string::npos || colon == 0) fail(fields.line, "field " + field + " is not name:type");
      std::string name = field.substr(0, colon);
      const bool required = name.ends_with('!');
      if (required) name.pop_back();
      result.push_back({name, type_schema(fields.line, field.substr(colon + 1)), required});
    }
    return result;
  }

  Json alternative_schema(const Alternative& alternative) {
    // "op" is a required constant and comes first, ahead of the line's own fields.
    std::vector<Property> members{{"op", const_string(alternative.op), true}};
    if (alternative.algorithm.empty()) {
      std::ranges::move(properties(alternative.fields), std::back_inserter(members));
    } else {
      std::ranges::move(algorithm_properties(alternative), std::back_inserter(members));
    }
    Json schema = object_schema(alternative.fields.line, members);
    if (!alternative.comment.empty()) schema["$comment"] = alternative.comment;
    return schema;
  }

  // name (fixed, required), params (an object of the line's fields), callMode.
  std::vector<Property> algorithm_properties(const Alternative& algorithm) {
    const int line = algorithm.fields.line;
    return {{"name", const_string(algorithm.algorithm), true},
            {"params", object_schema(line, properties(algorithm.fields)), false},
            {"callMode", type_schema(line, "string@CALL_MODE"), false}};
  }

  // The same members as the algorithm's alternative, but with a required "type":"algorithm" in
  // place of "op".
  Json algorithm_part(const Alternative& algorithm) {
    std::vector<Property> members{{"type", const_string("algorithm"), true}};
    std::ranges::move(algorithm_properties(algorithm), std::back_inserter(members));
    return object_schema(algorithm.fields.line, members);
  }

  // The forms are tried in this order: array, a list of plain types, a capitalised name, then a
  // plain type with at most one constraint.
  Json type_schema(int line, std::string_view type) {
    if (type.starts_with("array[")) {
      const size_t close = type.find("]:");
      if (close == std::string_view::npos) fail(line, "array needs [min,max]:type");
      // The bounds lie between "array[" (6 characters) and "]:". Either bound may be empty.
      // Example: "array[,5]:string" sets only maxItems 5, and "array[1,]:X" sets only minItems 1.
      const std::string_view bounds = type.substr(6, close - 6);
      const size_t comma = bounds.find(',');
      if (comma == std::string_view::npos) fail(line, "array bounds need a comma");
      Json schema{{"type", "array"}};
      if (comma > 0) schema["minItems"] = number(line, bounds.substr(0, comma));
      if (comma + 1 < bounds.size()) schema["maxItems"] = number(line, bounds.substr(comma + 1));
      schema["items"] = type_schema(line, type.substr(close + 2));
      return schema;
    }
    if (type.find('|') != std::string_view::npos) {
      Json list = Json::array();
      // The "<=" condition lets the last member after the final '|' be read. Example:
      // "string|integer" gives ["string","integer"]. An empty member, as in "string|", fails as
      // not a plain type.
      for (size_t start = 0; start <= type.size();) {
        const size_t bar = std::min(type.find('|', start), type.size());
        const std::string_view scalar = type.substr(start, bar - start);
        if (!is_scalar(scalar)) fail(line, "type list member " + std::string(scalar) + " is not a plain type");
        list.push_back(scalar);
        start = bar + 1;
      }
      return Json{{"type", std::move(list)}};
    }
    if (!type.empty() && type.front() >= 'A' && type.front() <= 'Z') return named_schema(line, std::string(type));

    // The base type ends at the first constraint mark, or runs to the end of the text.
    const size_t mark = std::min(type.find_first_of("=@~<>"), type.size());
    const std::string base(type.substr(0, mark));
    if (!is_scalar(base)) fail(line, "unknown type " + std::string(type));
    Json schema{{"type", base}};
    const std::string_view constraint = type.substr(mark);
    if (constraint.empty()) return schema;
    if (constraint.starts_with('=')) {
      schema["const"] = value(line, base, constraint.substr(1));
    } else if (constraint.starts_with('@')) {
      Json values = Json::array();
      // The text after '@' is either an enum name or a comma list. Each value is converted to the
      // base type.
      for (const auto& text : enum_values(std::string(constraint.substr(1)))) values.push_back(value(line, base, text));
      schema["enum"] = std::move(values);
    } else if (constraint.starts_with('~')) {
      const auto found = patterns_.find(std::string(constraint.substr(1)));
      if (base != "string" || found == patterns_.end()) fail(line, "no pattern for " + std::string(type));
      used_.insert(found->first);
      schema["pattern"] = found->second.second;
    } else if (constraint.starts_with(">=") && (base == "integer" || base == "number")) {
      schema["minimum"] = number(line, constraint.substr(2));
    } else if (constraint.starts_with("<=") && base == "string") {
      schema["maxLength"] = number(line, constraint.substr(2));
    } else {
      fail(line, "unknown constraint in " + std::string(type));
    }
    return schema;
  }

  // Each use of an object name inlines a new copy of its schema; no references are written.
  Json named_schema(int line, const std::string& name) {
    used_.insert(name);
    if (name == "ACTIONS") return Json{{"anyOf", actions_}};
    if (const auto object = objects_.find(name); object != objects_.end()) {
      return object_schema(object->second.first, properties(object->second.second));
    }
    const auto anyof = anyofs_.find(name);
    if (anyof == anyofs_.end()) fail(line, "unknown name " + name);
    Json choices = Json::array();
    for (const auto& member : anyof->second.second.words) {
      // ALGORITHM_PARTS expands to one algorithm part per algorithm line, in description order.
      if (member == "ALGORITHM_PARTS") {
        for (const size_t index : algorithms_) choices.push_back(algorithm_part(alternatives_[index]));
      } else {
        // Members are resolved with the anyof line's own number, so errors point to the definition
        // rather than the use.
        choices.push_back(type_schema(anyof->second.first, member));
      }
    }
    return Json{{"anyOf", std::move(choices)}};
  }

  // "@NAME" names an enum line; anything else is the values themselves, separated by commas.
  std::vector<std::string> enum_values(const std::string& text) {
    // Example: "string@CALL_MODE" looks up CALL_MODE. If no enum has that name, "string@a,b" gives
    // ["a","b"].
    if (const auto found = enums_.find(text); found != enums_.end()) {
      used_.insert(text);
      return found->second.second;
    }
    std::vector<std::string> values;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) values.push_back(item);
    return values;
  }

  // Only integer and string accept const and enum values. A string value must not be empty, and
  // number or boolean bases always fail here.
  static Json value(int line, const std::string& base, std::string_view text) {
    if (base == "integer") return number(line, text);
    if (base != "string" || text.empty()) fail(line, "bad value " + std::string(text) + " for " + base);
    return std::string(text);
  }

  // The whole text must be a number: "12x" and "" fail. A value out of range makes stoll throw,
  // and that is reported here as a bad number.
  static long long number(int line, std::string_view text) {
    size_t used = 0;
    long long value = 0;
    try {
      value = std::stoll(std::string(text), &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != text.size()) fail(line, "bad number " + std::string(text));
    return value;
  }

  // The last line number read, used for errors that belong to no particular line.
  int line_count_ = 0;
  Fields plan_;
  std::string plan_comment_;
  Above above_ = Above::kOther;
  std::vector<Alternative> alternatives_;
  std::vector<size_t> algorithms_;  // indexes into alternatives_
  Named<Fields> objects_;
  Named<Fields> anyofs_;
  Named<std::vector<std::string>> enums_;
  Named<std::string> patterns_;
  std::map<std::string, int> defined_;  // name -> line
  // Names met while resolving types; schema() compares it with defined_.
  std::set<std::string> used_;
  Json actions_ = Json::array();
};

// Throws when the file cannot be opened. In write mode main treats that as empty current content,
// so the output is then written.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool check = !args.empty() && args[0] == "--check";
  // Two arguments, or three with --check first. Misuse exits with 2, apart from the exit 1 used
  // for description and check failures.
  if (args.size() != (check ? 3u : 2u)) {
    std::cerr << "usage: make_plan_schema [--check] DESCRIPTION OUTPUT\n";
    return 2;
  }
  const std::string& description_path = args[check ? 1 : 0];
  const std::string& output_path = args[check ? 2 : 1];
  try {
    std::ifstream in(description_path);
    if (!in) throw std::runtime_error("cannot read " + description_path);
    // ensure_ascii keeps the file plain ASCII whatever a comment holds.
    const std::string text = Description(in).schema().dump(1, ' ', true) + "\n";
    std::string current;
    try {
      current = read_file(output_path);
    } catch (const std::exception&) {
      // Only check mode needs the existing file. Without --check a missing output is simply
      // written.
      if (check) throw;
    }
    if (check) {
      if (current == text) return 0;
      std::cerr << output_path << " does not match " << description_path
                << ": run `cmake --build build --target plan_schema` and commit both files\n";
      return 1;
    }
    // Writing only when the bytes differ leaves an unchanged file's modification time as it was.
    if (current != text) {
      std::ofstream out(output_path, std::ios::binary | std::ios::trunc);
      out << text;
      // A failed flush is reported as an error, so a partial write is not taken as success.
      if (!out.flush()) throw std::runtime_error("cannot write " + output_path);
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << description_path << ": " << error.what() << "\n";
    return 1;
  }
}
