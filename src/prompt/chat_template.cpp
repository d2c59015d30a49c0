/*
 * Writes the three prompt texts of a plan request: the head and tail are fixed, and the user text
 * is assembled line by line from the request's fields.
 */
#include "prompt/chat_template.h"

#include <cmath>
#include <vector>

#include "prompt/text_conversions.h"

namespace tessarin::prompt {

std::string_view head_text() {
  // Built on the first call and kept, so the system text is stripped only once.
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

std::string user_text(const PlanRequest& request) {
  std::vector<std::string> lines;
  lines.push_back("Request: " + std::string(js_trim(request.request)));

  lines.emplace_back("Code:");
  if (!js_trim(request.code).empty()) {
    // Only the end is trimmed, so the leading indentation of the first code line survives.
    lines.emplace_back(js_trim_end(request.code));
  } else {
    lines.emplace_back("(empty)");
  }

  if (request.selection && std::isfinite(request.selection->from)) {
    const double from = request.selection->from;
    const double to = std::isfinite(request.selection->to) ? request.selection->to : from;
    lines.push_back("Selection: lines " + js_number_to_string(from) + "-" + js_number_to_string(to));
  }

  if (request.cursor_line && std::isfinite(*request.cursor_line)) {
    lines.push_back("Cursor: line " + js_number_to_string(*request.cursor_line));
  }

  if (!request.files.empty()) {
    std::string line = "Files: ";
    bool first = true;
    for (const auto& name : request.files) {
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
  // The join adds no trailing line feed; stripping the whole text removes any whitespace left at
  // either end.
  return std::string(strip_whitespace(text));
}

}  // namespace tessarin::prompt
