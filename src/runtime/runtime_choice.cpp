/*
 * Converts between RuntimeChoice and the setting's text.
 */
#include "runtime/runtime_choice.h"

namespace tessarin::runtime {

std::string_view runtime_choice_name(RuntimeChoice choice) {
  switch (choice) {
    case RuntimeChoice::kVulkan: return "vulkan";
    case RuntimeChoice::kCpu: return "cpu";
    // kAuto leaves the switch, so the return below also covers any other value held by the enum.
    case RuntimeChoice::kAuto: break;
  }
  return "auto";
}

std::optional<RuntimeChoice> runtime_choice_from_name(std::string_view name) {
  if (name == "auto") return RuntimeChoice::kAuto;
  if (name == "vulkan") return RuntimeChoice::kVulkan;
  if (name == "cpu") return RuntimeChoice::kCpu;
  return std::nullopt;
}

}  // namespace tessarin::runtime
