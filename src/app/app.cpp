#include "app/app.h"

#include "base/stderr_line.h"

namespace tessarin::app {

int run(int /*argc*/, char** /*argv*/) {
  write_stderr_line(
      "tessarin-desktop: this build has no window, tray or website bridge yet; "
      "the settings and model layers are in place, and the desktop shell comes with a later change.");
  return 1;
}

}  // namespace tessarin::app
