/*
 * Works out where the log's one previous generation goes and renames the log there once it has
 * grown past the rotation size.
 */
#include "runtime/server_log.h"

#include <system_error>

namespace tessarin::runtime {

std::filesystem::path previous_log_path(const std::filesystem::path& log_path) {
  std::filesystem::path previous = log_path;
  // replace_extension swaps only the last extension, and adds one where there is none: logs/out
  // becomes logs/out.log.old.
  previous.replace_extension("log.old");
  return previous;
}

void rotate_log_if_large(const std::filesystem::path& log_path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(log_path, ec);
  if (ec || size <= kLogRotateBytes) return;
  std::filesystem::rename(log_path, previous_log_path(log_path), ec);
}

}  // namespace tessarin::runtime
