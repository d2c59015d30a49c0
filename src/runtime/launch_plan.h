// What one supervising task launches: the builds of the model server to try, in order, and what each
// launch is given. Plain values, fixed when a start makes them and copied freely.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessarin::runtime {

// One build to try.
struct ServerCandidate {
  std::string variant;            // "vulkan", "metal" or "cpu"
  std::filesystem::path program;  // llama/<variant>/llama-server
  std::string ngl;                // the value of "-ngl": "0", "all" or the gpu_layers setting as typed

  friend bool operator==(const ServerCandidate&, const ServerCandidate&) = default;
};

struct LaunchPlan {
  std::vector<ServerCandidate> candidates;            // in trial order; may be empty
  std::filesystem::path model_path;                   // the base model file
  std::filesystem::path log_path;                     // logs/llama-server.log
  std::optional<std::filesystem::path> adapter_path;  // the adapter of the model in effect, if it has one
  uint32_t threads = 0;                               // 0: the server chooses
  uint32_t ctx_size = 0;
};

}  // namespace tessarin::runtime
