// The model server's log file: its size limit and its one previous generation. Thread-safe as file
// operations are; the caller makes sure no server is writing to the log while it is rotated.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tessarin::runtime {

// A log larger than this (5 MiB) is moved aside at the next start; one of exactly this size stays.
inline constexpr uint64_t kLogRotateBytes = 5'242'880;

// The same path with the extension "log.old" in place of "log": llama-server.log.old.
[[nodiscard]] std::filesystem::path previous_log_path(const std::filesystem::path& log_path);

// Renames the log to previous_log_path(), replacing an older one, when it is larger than
// kLogRotateBytes. A log that is missing or small stays; a failure to read its size or to rename is
// ignored (the server then keeps appending to the one log).
void rotate_log_if_large(const std::filesystem::path& log_path);

}  // namespace tessarin::runtime
