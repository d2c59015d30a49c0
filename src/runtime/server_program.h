// The model server program's interface on our side: where each build lives, the fixed table of build
// variants, and the command line and environment a launch passes. Pure functions; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/launch_plan.h"

namespace tessarin::runtime {

// The builds a start may try, in table order: GPU through Vulkan, GPU through Metal (never present on
// this platform, kept so that the order rules stay the same everywhere), and CPU.
inline constexpr std::array<std::string_view, 3> kServerVariants = {"vulkan", "metal", "cpu"};

// The environment variable through which the server gets its API key. The key is never put on the
// command line, where every local user could read it.
inline constexpr std::string_view kApiKeyVariable = "LLAMA_API_KEY";

// llama_dir/<variant>/llama-server.
[[nodiscard]] std::filesystem::path server_program_path(const std::filesystem::path& llama_dir,
                                                        std::string_view variant);

// The arguments after the program path, each one argument, in this order:
//   --host 127.0.0.1 --port <port> -m <model> -c <ctx_size> -ngl <ngl> --parallel 1 --no-webui
//   [-t <threads>, only when threads is not 0] [--lora <adapter>, only when the plan has one]
[[nodiscard]] std::vector<std::string> server_arguments(const LaunchPlan& plan,
                                                        const ServerCandidate& candidate, uint16_t port);

}  // namespace tessarin::runtime
