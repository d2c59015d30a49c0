// Looks up and unpacks the files compiled into the program (embedded_file.h). Thread-safe: pure functions
// over constant data.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/embedded_file.h"
#include "base/error.h"

namespace tessarin::app {

// The row whose key equals `key` byte for byte, or nullptr. Nothing is normalised: "index.html",
// "/a/../index.html" and "/index.html?x" find nothing (the web view's scheme handler passes the path
// without query and fragment).
[[nodiscard]] const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> table, std::string_view key);

// The whole decompressed file. Fails when the stream is damaged or does not give exactly `size` bytes,
// which only a broken build can cause.
[[nodiscard]] Result<std::string> decompress(const EmbeddedFile& file);

// The media type the page's files are served with, from the key's extension: text/html, text/javascript,
// text/css and text/plain (each with "; charset=utf-8"), image/png, image/svg+xml, font/woff2;
// anything else application/octet-stream.
[[nodiscard]] std::string_view media_type(std::string_view key);

}  // namespace tessarin::app
