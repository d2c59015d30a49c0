// A minimal JSON Schema validator for the keywords the plan schemas use (type, const, enum, pattern,
// minimum, maxLength, minItems, maxItems, items, anyOf, properties, required, additionalProperties), so
// that tests can ask which plans a schema admits. Any other keyword fails the test loudly.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

#include "base/utf8.h"

namespace tessarin::testing {

// Maps a JSON Schema type name to a check on the nlohmann value. "integer" also admits a float
// with no fraction, so 3.0 passes and 3.5 does not. "number" admits both kinds. An unknown name
// records a non-fatal failure and returns false, so the value is rejected while the test keeps
// running.
inline bool has_schema_type(const nlohmann::json& value, const std::string& type) {
  if (type == "string") return value.is_string();
  if (type == "integer") {
    return value.is_number_integer() ||
           (value.is_number_float() && std::floor(value.get<double>()) == value.get<double>());
  }
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_boolean();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  ADD_FAILURE() << "unknown type " << type;
  return false;
}

// Each keyword is looked up only after a contains check. A const nlohmann::json must not be
// indexed with a key it lacks.
template <class Schema>
bool schema_accepts(const Schema& schema, const nlohmann::json& value) {
  // Unknown keywords are reported but do not stop validation, so the verdict still reflects the
  // known keywords.
  static const std::set<std::string> kKnown = {"$comment", "type",     "const",    "enum",       "pattern",
                                               "minimum",  "maxLength", "minItems", "maxItems",   "items",
                                               "anyOf",    "properties", "required", "additionalProperties"};
  for (const auto& [key, unused] : schema.items()) {
    if (!kKnown.contains(key)) ADD_FAILURE() << "keyword " << key << " is not understood here";
  }
  // When anyOf is present, the verdict is decided by its branches alone and the schema's other
  // keywords are not checked. An empty anyOf rejects every value.
  if (schema.contains("anyOf")) {
    for (const auto& choice : schema["anyOf"]) {
      if (schema_accepts(choice, value)) return true;
    }
    return false;
  }
  // type may be a single name or an array of names such as ["string","integer"]. The value must
  // match at least one of them.
  if (schema.contains("type")) {
    bool any = false;
    if (schema["type"].is_array()) {
      for (const auto& type : schema["type"]) any = any || has_schema_type(value, type.template get<std::string>());
    } else {
      any = has_schema_type(value, schema["type"].template get<std::string>());
    }
    if (!any) return false;
  }
  // const and enum use nlohmann equality on the whole value, so nested arrays and objects must
  // match member for member.
  if (schema.contains("const") && value != nlohmann::json(schema["const"])) return false;
  if (schema.contains("enum")) {
    bool found = false;
    for (const auto& allowed : schema["enum"]) found = found || value == nlohmann::json(allowed);
    if (!found) return false;
  }
  // String keywords apply only to string values. regex_search matches anywhere in the text unless
  // the pattern is anchored. maxLength is measured with char_count rather than the byte size.
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (schema.contains("pattern") &&
        !std::regex_search(text, std::regex(schema["pattern"].template get<std::string>()))) {
      return false;
    }
    if (schema.contains("maxLength") && char_count(text) > schema["maxLength"].template get<size_t>()) return false;
  }
  // minimum is inclusive: a value equal to it passes. Both sides are compared as doubles.
  if (value.is_number() && schema.contains("minimum") &&
      value.get<double>() < schema["minimum"].template get<double>()) {
    return false;
  }
  // minItems and maxItems are inclusive bounds. items applies one subschema to every element, so
  // an empty array passes it.
  if (value.is_array()) {
    if (schema.contains("minItems") && value.size() < schema["minItems"].template get<size_t>()) return false;
    if (schema.contains("maxItems") && value.size() > schema["maxItems"].template get<size_t>()) return false;
    if (schema.contains("items")) {
      for (const auto& item : value) {
        if (!schema_accepts(schema["items"], item)) return false;
      }
    }
  }
  // Members named in properties are validated recursively. Any other member is rejected only when
  // additionalProperties is exactly false; otherwise it is accepted unchecked.
  if (value.is_object()) {
    if (schema.contains("required")) {
      for (const auto& key : schema["required"]) {
        if (!value.contains(key.template get<std::string>())) return false;
      }
    }
    for (const auto& [key, member] : value.items()) {
      if (schema.contains("properties") && schema["properties"].contains(key)) {
        if (!schema_accepts(schema["properties"][key], member)) return false;
      } else if (schema.contains("additionalProperties") && schema["additionalProperties"] == false) {
        return false;
      }
    }
  }
  // No keyword rejected the value, so an empty schema accepts anything.
  return true;
}

}  // namespace tessarin::testing
