/*
 * Starts the scheme's default handler through GIO's asynchronous launch. The completion callback
 * rides on the heap through the C callback's data pointer.
 */
#include "platform/link_opener.h"

#include <gio/gio.h>

#include <memory>

namespace tessarin::platform {

void open_in_default_browser(const std::string& url, std::function<void(Result<void>)> done) {
  // GIO carries only a raw pointer. The lambda takes it back and deletes it once, on success and
  // failure alike.
  auto* held = new std::function<void(Result<void>)>(std::move(done));
  // GIO expands the handler's Exec line into an argument vector itself; %u becomes one argument.
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<void>)>> callback(static_cast<std::function<void(Result<void>)>*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          (*callback)({});
          return;
        }
        std::string message = std::string("could not open the address in the browser: ") +
                              (error != nullptr ? error->message : "unknown error");
        // The error is freed before `callback` runs.
        g_clear_error(&error);
        (*callback)(fail(std::move(message)));
      },
      held);
}

}  // namespace tessarin::platform
