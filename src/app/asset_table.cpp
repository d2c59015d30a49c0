/*
 * Finds an embedded file by exact key, unpacks its Brotli stream into a string of the recorded
 * size, and picks a media type from the key's extension. A server looks up a row with
 * find_embedded, decompresses that row and labels it with media_type of the row's key.
 */
#include "app/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

namespace tessarin::app {

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> table, std::string_view key) {
  // lower_bound needs the table sorted by key; it yields the first row whose key is not less than
  // `key`, so the equality test below decides the hit.
  const auto it = std::lower_bound(table.begin(), table.end(), key,
                                   [](const EmbeddedFile& file, std::string_view k) { return file.key < k; });
  return it != table.end() && it->key == key ? &*it : nullptr;
}

Result<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  size_t size = out.size();
  // One spare byte, so that a stream longer than recorded is caught instead of cut.
  out.push_back('\0');
  // capacity goes in as size + 1 and comes back as the decoded length. With size 100, a stream of
  // 101 bytes returns 101 and fails the check below instead of being cut.
  size_t capacity = out.size();
  const auto status = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &capacity,
                                              reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || capacity != size) {
    return fail("embedded file " + std::string(file.key) + " is damaged");
  }
  // Drops the spare byte.
  out.resize(size);
  return out;
}

std::string_view media_type(std::string_view key) {
  struct Row {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Row kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".txt", "text/plain; charset=utf-8"},
      {".png", "image/png"},                 {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
  };
  const auto slash = key.rfind('/');
  // Only the last path segment counts, so "/v1.2/readme" finds no dot and is served as
  // application/octet-stream.
  const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    for (const auto& row : kTypes) {
      // The suffix keeps its dot and the match is case-sensitive: "/a.min.js" gives ".js", while
      // ".PNG" matches no row.
      if (name.substr(dot) == row.extension) return row.type;
    }
  }
  return "application/octet-stream";
}

}  // namespace tessarin::app
