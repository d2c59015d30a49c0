// Which builds of the model server a start tries, in which order and with which "-ngl" value. Reads
// only whether the program files exist; thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime_choice.h"
#include "runtime/launch_plan.h"

namespace tessarin::runtime {

// True when llama_dir/<variant>/llama-server is an existing file (not a folder).
[[nodiscard]] bool variant_has_server(const std::filesystem::path& llama_dir, std::string_view variant);

// The variants of kServerVariants, in table order, whose program exists.
[[nodiscard]] std::vector<std::string> available_variants(const std::filesystem::path& llama_dir);

// The order a start prefers: "cpu" -> cpu; "vulkan" -> vulkan, metal (never cpu); "auto" -> vulkan,
// metal, cpu, without vulkan once the Vulkan build has failed.
[[nodiscard]] std::vector<std::string_view> preferred_variants(RuntimeChoice runtime, bool vulkan_failed);

// The "-ngl" text: "0" for cpu; for a GPU build the gpu_layers setting exactly as typed, except that
// an empty text or exactly "auto" gives "all".
[[nodiscard]] std::string gpu_layers_argument(std::string_view variant, std::string_view gpu_layers);

// The preferred order with every variant that is not in `available` dropped (exact text comparison),
// each with its program path and "-ngl" text. May be empty.
[[nodiscard]] std::vector<ServerCandidate> server_candidates(const std::filesystem::path& llama_dir,
                                                             const std::vector<std::string>& available,
                                                             RuntimeChoice runtime, bool vulkan_failed,
                                                             std::string_view gpu_layers);

}  // namespace tessarin::runtime
