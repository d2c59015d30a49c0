// The prompt of one plan request in the Llama 3 chat format, as three texts: a fixed head (begin marker,
// system header, the fixed dates and the system text, then the user header), the user text written from
// the request, and a fixed tail (end of the user turn and the assistant header). They are tokenized apart
// so that the head and tail tokens can be kept for a whole server launch; the user text is tokenized
// without special-token parsing, so markers a user types stay plain text.
// Pure functions of their arguments; any thread.
#pragma once

#include <string>
#include <string_view>

#include "prompt/plan_request.h"

namespace tessarin::prompt {

// The system text, one line. The dates in the head are constants, never the current date.
inline constexpr std::string_view kSystemText =
    "You are Vexil, Tessarin's simulator assistant. Reply with one JSON plan: "
    "{\"message\":\"...\",\"actions\":[...]}. Qubit 0 is the rightmost bit.";

[[nodiscard]] std::string_view head_text();
[[nodiscard]] std::string_view tail_text();

// The user text of a plan request: a "Request: " line, "Code:" and the code (or "(empty)"),
// then optional Selection, Cursor and Files lines, joined by line feeds and stripped at both ends.
// The text is never empty.
[[nodiscard]] std::string user_text(const PlanRequest& request);

}  // namespace tessarin::prompt
