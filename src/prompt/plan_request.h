// A plan request as plan generation reads it: the typed value the bridge makes from a request body once
// it has validated it, so that nothing below the bridge reads the request's JSON. Each member is what the
// page's script would make of the body's member (text_conversions.h), so the prompt reads as the page
// meant it. Plain values; pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessarin::prompt {

// The bounds of a selection, each Number() of its member; NaN when the member is missing (null gives 0).
struct LineSelection {
  double from = 0;
  double to = 0;
};

struct PlanRequest {
  std::string request;                     // String() of `request`; empty when absent or null
  std::string code;                        // `code` when it is a string, else empty
  std::optional<LineSelection> selection;  // when `selection` is an object
  std::optional<double> cursor_line;       // Number() of `cursorLine`; none when absent or null
  std::vector<std::string> files;          // one text per element when `files` is an array
};

// The plan request of a body. Any JSON value is read: members of other types count as described above,
// and a body that is not an object gives the empty request. The body's `model` is not read.
[[nodiscard]] PlanRequest read_plan_request(const nlohmann::json& body);

}  // namespace tessarin::prompt
