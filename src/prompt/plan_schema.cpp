#include "prompt/plan_schema.h"

namespace tessarin::prompt {

// Defined in the source that the build generates from plan_schema.json (cmake/PlanSchema.cmake).
std::string_view embedded_plan_schema();

std::string_view strict_plan_schema() { return embedded_plan_schema(); }

std::string_view short_plan_schema() {
  // A value tree written compactly with its keys in ascending byte order gives exactly this text.
  return R"({"additionalProperties":false,"properties":{"actions":{"type":"array"},"message":{"type":"string"}},)"
         R"("required":["message","actions"],"type":"object"})";
}

}  // namespace tessarin::prompt
