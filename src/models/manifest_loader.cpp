#include "models/manifest_loader.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace tessarin::models {
namespace {

Manifest builtin() {
  auto manifest = parse_manifest(builtin_manifest());
  // The built-in text is fixed at build time and tested; create_core has already parsed it once.
  return std::move(manifest.value());
}

}  // namespace

Result<Manifest> fetch_manifest(const HttpClient& client, std::string_view url, std::chrono::milliseconds timeout) {
  if (!url.starts_with("https://")) return fail("the manifest URL must start with https://");
  std::string body;
  HttpRequest request;
  request.url = std::string(url);
  request.timeout = timeout;
  request.on_head = [](const HttpResponseHead& head) -> Result<void> {
    if (auto status_error = http_status_error(head)) return fail(std::move(*status_error));
    if (head.content_length && *head.content_length > kMaxManifestBytes) return fail("manifest is too large");
    return {};
  };
  request.on_body = [&body](std::string_view piece) -> Result<void> {
    // Decoding never makes a text shorter, so a body past the limit would decode past it as well;
    // stopping here keeps a huge answer out of memory.
    if (body.size() + piece.size() > kMaxManifestBytes) return fail("manifest is too large");
    body.append(piece);
    return {};
  };
  if (auto head = client.get(request); !head) return std::unexpected(head.error());
  const std::string text = lossy_utf8(body);
  if (text.size() > kMaxManifestBytes) return fail("manifest is too large");
  return parse_manifest(text);
}

ManifestChoice choose_manifest(const HttpClient& client, std::string_view manifest_url,
                               std::chrono::milliseconds timeout) {
  if (manifest_url.empty()) return {builtin(), std::nullopt};
  auto fetched = fetch_manifest(client, manifest_url, timeout);
  if (fetched) return {std::move(*fetched), std::nullopt};
  return {builtin(), fmt::format("Could not use the manifest at {}: {}. Using the built-in one.", manifest_url,
                                 fetched.error().message)};
}

}  // namespace tessarin::models
