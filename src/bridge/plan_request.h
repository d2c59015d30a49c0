// Checks the JSON body of a plan request (from a website or the benchmark runner) and reduces it to the
// six keys plan generation reads: request, code, selection, cursorLine, files and model. Pure functions.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tessarin::bridge {

// The reduced request (only those of the six keys that the body has, values copied unchanged), or the
// message of the first failed check, which the caller answers with 400.
[[nodiscard]] std::expected<nlohmann::json, std::string> validate_plan_request(const nlohmann::json& body);

// Removes "model" from a reduced request and gives its id; nothing when it was absent or null.
// REQUIRES: `request` came from validate_plan_request.
[[nodiscard]] std::optional<std::string> take_model_field(nlohmann::json& request);

// True as soon as one element is not a string or is longer than 300 characters.
[[nodiscard]] bool files_invalid(const nlohmann::json& files);

}  // namespace tessarin::bridge
