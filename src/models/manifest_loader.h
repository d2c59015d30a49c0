// Choosing the model list: the built-in list, or the one at the https address in the settings, fetched
// and checked. Every failure ends in the built-in list plus a note for the user; nothing stops the
// program. The Core keeps the result (core/model_list.h).
//
// Threads: fetch_manifest and choose_manifest block for one HTTPS exchange (at most the fetch time-out):
// run them on the blocking pool. The async road is
//   url = config_snapshot(core).settings.manifest_url;
//   choice = co_await run_blocking([client = core->http_client, url] { return choose_manifest(*client, url); });
//   core::install_manifest(*core, std::move(choice));
// which holds no lock while it waits for the network.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "models/http_client.h"
#include "models/manifest.h"

namespace tessarin::models {

// Bounds the whole fetch, body included, so a start-up or a settings save waits at most this long.
inline constexpr std::chrono::milliseconds kManifestFetchTimeout{15'000};
// A fetched list is refused above this many bytes, declared or read.
inline constexpr size_t kMaxManifestBytes = 262'144;

// The list at `url`, checked. Failures carry only their own message: "the manifest URL must start with
// https://", the client's texts (http_client.h, http_status_error), "manifest is too large" (a declared
// length over the limit stops before the body; a body is never read past the limit), or a
// parse_manifest message. The body is decoded as UTF-8 with U+FFFD for each invalid sequence.
[[nodiscard]] Result<Manifest> fetch_manifest(const HttpClient& client, std::string_view url,
                                              std::chrono::milliseconds timeout = kManifestFetchTimeout);

struct ManifestChoice {
  Manifest manifest;
  std::optional<std::string> note;  // why the configured list is not in use; absent when it is
};

// The list for `manifest_url` exactly as stored: the built-in list when it is empty (no request is
// sent), else the fetched list; after any failure the built-in list and the note
// "Could not use the manifest at {url}: {error}. Using the built-in one."
[[nodiscard]] ManifestChoice choose_manifest(const HttpClient& client, std::string_view manifest_url,
                                             std::chrono::milliseconds timeout = kManifestFetchTimeout);

}  // namespace tessarin::models
