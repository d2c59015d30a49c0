/*
 * Decodes image bytes with a gdk-pixbuf loader, gives the result an alpha channel, then copies its
 * rows into a packed RGBA buffer. Every failure frees the loader and comes back with the library's
 * message.
 */
#include "platform/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <string>

namespace tessarin::platform {

Result<RgbaImage> decode_image(std::span<const unsigned char> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  // Closing the loader ends the decoding; && skips the close after a failed write, so `error`
  // holds the first failure.
  const bool is_read = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
                       gdk_pixbuf_loader_close(loader, &error);
  if (!is_read) {
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return fail("decoding image: " + message);
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  // FALSE leaves the colours alone; an image without alpha gets an opaque channel, and the result
  // is a new pixbuf.
  GdkPixbuf* rgba = decoded != nullptr ? gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0) : nullptr;
  // `decoded` belongs to the loader, but `rgba` is our own reference, so the loader can be
  // released first.
  g_object_unref(loader);
  if (rgba == nullptr) return fail("decoding image: no pixels");

  RgbaImage image;
  image.width = gdk_pixbuf_get_width(rgba);
  image.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  // Rows in the pixbuf may carry padding up to `stride`; copying only width * 4 bytes per row
  // drops it. For example, a width of 3 gives 12 bytes per row.
  const size_t row_bytes = static_cast<size_t>(image.width) * 4;
  image.pixels.resize(row_bytes * static_cast<size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(image.pixels.data() + row_bytes * y, pixels + static_cast<size_t>(stride) * y, row_bytes);
  }
  g_object_unref(rgba);
  return image;
}

}  // namespace tessarin::platform
