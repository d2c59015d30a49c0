/*
 * Looks up the constant two-row adapter table by id, by digest or by model-list id through one
 * linear first-match scan, and walks a manifest for the entries the program manages.
 */
#include "models/adapters.h"

#include <array>

#include "base/ascii.h"
#include "base/hash.h"
#include "models/shipped_adapters.h"

namespace tessarin::models {
namespace {

// Newest first: the 1.1 row uses the strict schema and the model-list id adapter-1.1, the 1.0 row
// uses the short schema and adapter.
constexpr std::array<AdapterProfile, 2> kProfiles = {{
    {"vexil-1.1", "1.1", "Vexil 1.1", "Llama-Vexil 1.1", "llama-vexil-1.1-lora.gguf", shipped::kVexil11Sha256,
     "adapter-1.1", shipped::kVexil11Size, true},
    {"vexil-1.0", "1.0", "Vexil 1.0", "Llama-Vexil 1.0", "llama-vexil-1.0-lora.gguf", shipped::kVexil10Sha256,
     "adapter", shipped::kVexil10Size, false},
}};

template <class Match>
const AdapterProfile* find_profile(Match match) {
  for (const AdapterProfile& profile : kProfiles) {
    if (match(profile)) return &profile;
  }
  return nullptr;
}

}  // namespace

std::span<const AdapterProfile> adapter_profiles() { return kProfiles; }

const AdapterProfile* adapter_by_id(std::string_view id) {
  return find_profile([&](const AdapterProfile& p) { return p.id == id; });
}

const AdapterProfile* adapter_by_sha256(std::string_view digest) {
  // Digests match regardless of letter case, so an upper-case hex digest finds its row.
  return find_profile([&](const AdapterProfile& p) { return equal_ignoring_ascii_case(p.sha256, digest); });
}

const AdapterProfile* adapter_by_manifest_id(std::string_view manifest_id) {
  return find_profile([&](const AdapterProfile& p) { return p.manifest_id == manifest_id; });
}

std::optional<std::string> next_known_file_id(const Manifest& manifest, size_t& cursor) {
  while (cursor < manifest.files.size()) {
    // The cursor moves past every entry examined, the returned one included, so the next call
    // resumes after it.
    const FileEntry& entry = manifest.files[cursor++];
    if (entry.id == "base" || adapter_by_manifest_id(entry.id) != nullptr) return entry.id;
  }
  return std::nullopt;
}

std::optional<std::string> adapter_file_sha256(const std::filesystem::path& path) {
  auto digest = sha256_file(path);
  if (!digest) return std::nullopt;
  return std::move(*digest);
}

}  // namespace tessarin::models
