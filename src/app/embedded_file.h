// A file compiled into the program: its key (the path it is served under, with a leading "/"), its bytes
// as one complete Brotli stream, and its size once decompressed. The build writes the tables
// (ui/tools/embed_files.cpp); they are constant data, sorted by key, readable from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tessarin::app {

struct EmbeddedFile {
  std::string_view key;
  std::span<const unsigned char> brotli;
  std::size_t size;
};

// The page's files (index.html, main.js, style.css, images, fonts and the font licence), served to the
// web view. Defined by the generated table that the program is linked with.
[[nodiscard]] std::span<const EmbeddedFile> page_assets();

// The program's icon in six sizes, keys "/16x16.png" to "/256x256.png".
[[nodiscard]] std::span<const EmbeddedFile> icon_images();

}  // namespace tessarin::app
