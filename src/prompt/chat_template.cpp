#include "prompt/chat_template.h"

#include <cmath>
#include <limits>
#include <vector>

#include "prompt/text_conversions.h"

namespace tessarin::prompt {
namespace {

// The member `key` of `request`, or nullptr when `request` is not an object or has no such member.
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

std::string_view head_text() {
  static const std::string head = [] {
    std::string text = "<|begin_of_text|><|start_header_id|>system<|end_header_id|>\n\n";
    text += "Cutting Knowledge Date: December 2023\nToday Date: 26 Jul 2024\n\n";
    text += strip_whitespace(kSystemText);
    text += "<|eot_id|><|start_header_id|>user<|end_header_id|>\n\n";
    return text;
  }();
  return head;
}

std::string_view tail_text() { return "<|eot_id|><|start_header_id|>assistant<|end_header_id|>\n\n"; }

std::string user_text(const nlohmann::json& request) {
  std::vector<std::string> lines;

  const nlohmann::json* asked = member(request, "request");
  const std::string asked_text = asked == nullptr || asked->is_null() ? std::string() : js_string(*asked);
  lines.push_back("Request: " + std::string(js_trim(asked_text)));

  lines.emplace_back("Code:");
  const nlohmann::json* code = member(request, "code");
  if (code != nullptr && code->is_string() && !js_trim(code->get_ref<const std::string&>()).empty()) {
    lines.emplace_back(js_trim_end(code->get_ref<const std::string&>()));
  } else {
    lines.emplace_back("(empty)");
  }

  const nlohmann::json* selection = member(request, "selection");
  if (selection != nullptr && selection->is_object()) {
    const double from = bound(*selection, "from");
    if (std::isfinite(from)) {
      double to = bound(*selection, "to");
      if (!std::isfinite(to)) to = from;
      lines.push_back("Selection: lines " + js_number_to_string(from) + "-" + js_number_to_string(to));
    }
  }

  const nlohmann::json* cursor = member(request, "cursorLine");
  if (cursor != nullptr && !cursor->is_null() && std::isfinite(js_to_number(*cursor))) {
    lines.push_back("Cursor: line " + js_number_to_string(js_to_number(*cursor)));
  }

  const nlohmann::json* files = member(request, "files");
  if (files != nullptr && files->is_array() && !files->empty()) {
    std::string line = "Files: ";
    bool first = true;
    for (const auto& name : js_array_strings(*files)) {
      if (!first) line += ", ";
      line += name;
      first = false;
    }
    lines.push_back(std::move(line));
  }

  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return std::string(strip_whitespace(text));
}

}  // namespace tessarin::prompt
