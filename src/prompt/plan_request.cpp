#include "prompt/plan_request.h"

#include <limits>

#include "prompt/text_conversions.h"

namespace tessarin::prompt {
namespace {

// The member `key` of `object`, or nullptr when `object` is not an object or has no such member.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Missing selection bounds count as NaN (no line, or `to` = `from`); null ones as 0.
double bound(const nlohmann::json& selection, const char* key) {
  const nlohmann::json* value = member(selection, key);
  return value == nullptr ? std::numeric_limits<double>::quiet_NaN() : js_to_number(*value);
}

}  // namespace

PlanRequest read_plan_request(const nlohmann::json& body) {
  PlanRequest read;
  if (const nlohmann::json* asked = member(body, "request"); asked != nullptr && !asked->is_null()) {
    read.request = js_string(*asked);
  }
  if (const nlohmann::json* code = member(body, "code"); code != nullptr && code->is_string()) {
    read.code = code->get<std::string>();
  }
  if (const nlohmann::json* selection = member(body, "selection"); selection != nullptr && selection->is_object()) {
    read.selection = LineSelection{bound(*selection, "from"), bound(*selection, "to")};
  }
  if (const nlohmann::json* cursor = member(body, "cursorLine"); cursor != nullptr && !cursor->is_null()) {
    read.cursor_line = js_to_number(*cursor);
  }
  if (const nlohmann::json* files = member(body, "files"); files != nullptr && files->is_array()) {
    read.files = js_array_strings(*files);
  }
  return read;
}

}  // namespace tessarin::prompt
