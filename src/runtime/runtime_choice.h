// Which build of the model server to use: the "runtime" setting. A plain value; thread-safe.
#pragma once

#include <optional>
#include <string_view>

namespace tessarin::runtime {

enum class RuntimeChoice { kAuto, kVulkan, kCpu };

[[nodiscard]] std::string_view runtime_choice_name(RuntimeChoice choice);
// "auto", "vulkan" or "cpu", exactly; anything else is nothing.
[[nodiscard]] std::optional<RuntimeChoice> runtime_choice_from_name(std::string_view name);

}  // namespace tessarin::runtime
