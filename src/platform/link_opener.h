// Opens a web address in the user's default browser, as the desktop's own settings choose it (the
// x-scheme-handler of mimeapps.list). The browser is started without a shell, with the address as one
// argument. Main thread only; the check of which addresses may be opened is the caller's.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace tessarin::platform {

// Starts the default handler of `url`'s scheme and calls `done` on the main thread once it has been
// started, or with the failure (no handler, a handler that could not be started).
void open_in_default_browser(const std::string& url, std::function<void(Result<void>)> done);

}  // namespace tessarin::platform
