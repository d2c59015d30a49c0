// Failures that have nowhere else to go are written to standard error, one line each.
#pragma once

#include <string_view>

namespace tessarin {

// Writes `text` and a line break with one write call, so lines from several threads never interleave.
void write_stderr_line(std::string_view text);

}  // namespace tessarin
