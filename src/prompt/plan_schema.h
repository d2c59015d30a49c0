// The two JSON Schemas of a plan that a completion request may carry, so that the model server constrains
// what the model writes. The strict one lists every action the simulator page understands with its exact
// fields; the short one only fixes the plan's two keys. Both are constant texts that are sent as they are,
// never parsed or re-written: the order of keys in the strict schema decides the order in which the model
// writes them. Thread-safe: constant data.
#pragma once

#include <string_view>

namespace tessarin::prompt {

// The strict plan schema: the file src/prompt/plan_schema.json embedded at build time, byte for byte,
// including its final line feed (the caller trims white space before splicing it into a request).
[[nodiscard]] std::string_view strict_plan_schema();

// The short plan schema: an object with a string `message` and an array `actions` and nothing else.
[[nodiscard]] std::string_view short_plan_schema();

}  // namespace tessarin::prompt
