// Images as the window and the tray take them. Thread-safe: decoding uses gdk-pixbuf alone, which needs
// no display and no GTK start-up.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace tessarin::platform {

// Pixels as bytes red, green, blue, alpha, rows from the top, no padding.
struct RgbaImage {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
};

// Decodes a PNG (or any format gdk-pixbuf reads) into RGBA; an image without alpha becomes opaque.
[[nodiscard]] Result<RgbaImage> decode_image(std::span<const unsigned char> bytes);

}  // namespace tessarin::platform
