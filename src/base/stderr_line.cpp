/*
 * Writes one line to standard error, adding the break first so text and break go out in one call.
 */
#include "base/stderr_line.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace tessarin {

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    // A short write is continued from where it stopped.
    rest.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace tessarin
