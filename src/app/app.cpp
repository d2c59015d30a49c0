/*
 * Writes one line to standard error saying the window, tray and bridge are absent, then returns 0;
 * both arguments are ignored.
 */
#include "app/app.h"

#include "base/stderr_line.h"

namespace tessarin::app {

int run(int /*argc*/, char** /*argv*/) {
  write_stderr_line(
      "tessarin-desktop: this build has no window, tray icon or website bridge yet; "
      "they come with later changes.");
  return 0;
}

}  // namespace tessarin::app
