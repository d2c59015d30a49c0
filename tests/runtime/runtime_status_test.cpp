/*
 * Checks that runtime_status_json gives each RuntimeStatus alternative only the fields of its own
 * state.
 */
#include "runtime/runtime_status.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tessarin::runtime {
namespace {

TEST(RuntimeStatusTest, JsonCarriesOnlyTheStatesOwnFieldsInKeyOrder) {
  const std::vector<std::pair<RuntimeStatus, std::string>> cases = {
      {ServerStopped{}, R"({"state":"stopped"})"},
      {ServerStarting{"vulkan"}, R"({"state":"starting","variant":"vulkan"})"},
      {ServerReady{"cpu", 41234, true}, R"({"lora":true,"port":41234,"state":"ready","variant":"cpu"})"},
      {ServerReady{"metal", 1, false}, R"({"lora":false,"port":1,"state":"ready","variant":"metal"})"},
      {ServerError{"llama-server keeps stopping: exit code: 3"},
       R"({"message":"llama-server keeps stopping: exit code: 3","state":"error"})"},
  };
  // dump() with no indent has no spaces, so each text must match exactly; nlohmann::json objects
  // keep their keys sorted by default, which is why "lora" and "port" come before "state".
  for (const auto& [status, text] : cases) EXPECT_EQ(runtime_status_json(status).dump(), text);
}

}  // namespace
}  // namespace tessarin::runtime
