// The model list in force: chooses it (the built-in list, or the one at the https address in the
// settings), fetches and checks it, and installs it with its note in the Core; manifest_snapshot()
// reads it back. Every failure ends in the built-in list plus a note for the user; nothing is returned
// to the caller and nothing stops the program.
//
// Threads: fetch_manifest, choose_manifest and load_manifest block for one HTTPS exchange (at most the
// fetch time-out): run them on the blocking pool. The async road is
//   url = config_snapshot(core).settings.manifest_url;
//   choice = co_await run_blocking([client = core->http_client, url] { return choose_manifest(*client, url); });
//   install_manifest(*core, std::move(choice));
// which holds no lock while it waits for the network. install_manifest and manifest_snapshot take the
// manifest lock and the note lock one after the other, never both.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "models/http_client.h"
#include "models/manifest.h"

namespace tessarin::core {
struct Core;
}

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

// Replaces the Core's list, then its note, then emits "changed". Overlapping loads each store their
// own result; the later stores win.
void install_manifest(core::Core& core, ManifestChoice choice);

// All of the above, synchronously, for the Core's manifest_url and shared client.
void load_manifest(core::Core& core, std::chrono::milliseconds timeout = kManifestFetchTimeout);

// A copy of the list in force, taken under the manifest lock.
[[nodiscard]] Manifest manifest_snapshot(const core::Core& core);

}  // namespace tessarin::models
