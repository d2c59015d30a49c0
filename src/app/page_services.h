// The arguments of the shell services that the page calls besides the commands, read from the page's
// JSON. Extra keys are ignored, as for the commands.
//   opener.open_url {"url": text, "with": text (optional: a program to open it with)} -> null
//   dialog.open {"filters": [{"name": text, "extensions": [text, ...]}, ...] (optional)} -> path or null
// Thread-safe: pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/main_window.h"

namespace tessarin::app {

struct OpenUrlArgs {
  std::string url;
  std::optional<std::string> program;  // present when the page named one
};

[[nodiscard]] Result<OpenUrlArgs> read_open_url_args(const nlohmann::json& args);

// The dialog's filters; an extension "gguf" shows the files ending in ".gguf" in any letter case.
// Extensions are letters and digits only.
[[nodiscard]] Result<std::vector<platform::FileFilter>> read_dialog_args(const nlohmann::json& args);

}  // namespace tessarin::app
