/*
 * Decides which server builds a start tries. It checks which program files exist, filters the
 * preferred order of the runtime setting down to those, and gives each remaining one its path and
 * "-ngl" text.
 */
#include "runtime/server_builds.h"

#include <algorithm>
#include <system_error>

#include "runtime/server_program.h"

namespace tessarin::runtime {

bool variant_has_server(const std::filesystem::path& llama_dir, std::string_view variant) {
  std::error_code ec;
  // The error_code overload does not throw: a path that is missing or cannot be examined sets `ec`
  // and yields false.
  const auto status = std::filesystem::status(server_program_path(llama_dir, variant), ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

std::vector<std::string> available_variants(const std::filesystem::path& llama_dir) {
  std::vector<std::string> available;
  // The result keeps kServerVariants' order; server_candidates applies the preference order
  // itself.
  for (const auto variant : kServerVariants) {
    if (variant_has_server(llama_dir, variant)) available.emplace_back(variant);
  }
  return available;
}

std::vector<std::string_view> preferred_variants(RuntimeChoice runtime, bool vulkan_failed) {
  switch (runtime) {
    case RuntimeChoice::kCpu:
      return {"cpu"};
    case RuntimeChoice::kVulkan:
      return {"vulkan", "metal"};
    case RuntimeChoice::kAuto:
      break;
  }
  // For example, runtime "auto" after a Vulkan failure, with only "cpu" available, gives the
  // single candidate cpu with "-ngl" 0.
  if (vulkan_failed) return {"metal", "cpu"};
  return {"vulkan", "metal", "cpu"};
}

std::string gpu_layers_argument(std::string_view variant, std::string_view gpu_layers) {
  if (variant == "cpu") return "0";
  // Only the exact text "auto" maps to "all", so "Auto" or " auto" are passed through as typed.
  if (gpu_layers.empty() || gpu_layers == "auto") return "all";
  return std::string(gpu_layers);
}

std::vector<ServerCandidate> server_candidates(const std::filesystem::path& llama_dir,
                                               const std::vector<std::string>& available,
                                               RuntimeChoice runtime, bool vulkan_failed,
                                               std::string_view gpu_layers) {
  std::vector<ServerCandidate> candidates;
  for (const auto variant : preferred_variants(runtime, vulkan_failed)) {
    // A preferred variant with no program is skipped silently, so a "vulkan" setting on a machine
    // with only cpu gives no candidates.
    if (std::find(available.begin(), available.end(), variant) == available.end()) continue;
    candidates.push_back({std::string(variant), server_program_path(llama_dir, variant),
                          gpu_layers_argument(variant, gpu_layers)});
  }
  return candidates;
}

}  // namespace tessarin::runtime
