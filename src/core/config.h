// The records of config.json: the program's only file of its own state. Plain values; the Core keeps the
// one live Config behind its config lock (core.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime_choice.h"

namespace tessarin::core {

using runtime::RuntimeChoice;

// Everything the user can change on the Settings tab, in the order of the file.
struct Settings {
  std::string model = "vexil-1.1";
  std::string manifest_url;
  std::string adapter_path;
  RuntimeChoice runtime = RuntimeChoice::kAuto;
  std::string gpu_layers;
  uint32_t threads = 0;
  uint32_t ctx_size = 4096;
  bool json_grammar = true;
  bool show_requests = false;
  bool start_minimized = false;
  bool start_with_os = false;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// One paired website. The bearer token itself is never kept, only its SHA-256.
struct PairedSite {
  std::string id;            // 16 lower-case hexadecimal characters
  std::string origin;        // exactly as the Origin header gave it at pairing
  std::string token_sha256;  // 64 lower-case hexadecimal characters
  uint64_t created_at = 0;   // seconds since 1970
  std::optional<uint64_t> last_used;

  friend bool operator==(const PairedSite&, const PairedSite&) = default;
};

inline constexpr uint32_t kConfigSchema = 3;

struct Config {
  uint32_t schema = 0;  // 0 until migrated; a file from a newer program keeps its higher number
  std::optional<uint64_t> license_accepted;
  Settings settings;
  std::vector<PairedSite> paired;  // oldest first
  bool vulkan_failed = false;

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace tessarin::core
