/*
 * Tests where a variant's llama-server program lives and the exact argument list built from a
 * LaunchPlan, a ServerCandidate and a port.
 */
#include "runtime/server_program.h"

#include <gtest/gtest.h>

namespace tessarin::runtime {
namespace {

TEST(ServerProgramTest, ProgramLivesInItsVariantFolder) {
  EXPECT_EQ(server_program_path("/opt/app/llama", "vulkan"), "/opt/app/llama/vulkan/llama-server");
  EXPECT_EQ(server_program_path("/opt/app/llama", "cpu"), "/opt/app/llama/cpu/llama-server");
}

TEST(ServerProgramTest, CommandLineIsExactlyTheAgreedOne) {
  struct Case {
    uint32_t threads;
    std::optional<std::filesystem::path> adapter;
    std::vector<std::string> tail;  // what follows "--no-webui"
  };
  const std::vector<Case> cases = {
      {0, std::nullopt, {}},
      {6, std::nullopt, {"-t", "6"}},
      {0, "/data/models/my lora.gguf", {"--lora", "/data/models/my lora.gguf"}},
      {4294967295u, "/res/adapters/a.gguf", {"-t", "4294967295", "--lora", "/res/adapters/a.gguf"}},
  };
  for (const auto& c : cases) {
    LaunchPlan plan;
    plan.model_path = "/data/models/Base Model.gguf";
    plan.log_path = "/data/logs/llama-server.log";
    plan.adapter_path = c.adapter;
    plan.threads = c.threads;
    plan.ctx_size = 8192;
    const ServerCandidate candidate{"vulkan", "/res/llama/vulkan/llama-server", " 20 "};
    // The fixed part is: loopback host, the given port, the model path, the context size, the
    // candidate's ngl text unchanged, one parallel slot and no web UI. Paths with spaces stay
    // single arguments.
    std::vector<std::string> expected = {
        "--host", "127.0.0.1", "--port",     "65535", "-m",        "/data/models/Base Model.gguf", "-c", "8192",
        "-ngl",   " 20 ",      "--parallel", "1",     "--no-webui"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(server_arguments(plan, candidate, 65535), expected) << c.threads;
  }
}

}  // namespace
}  // namespace tessarin::runtime
