/*
 * Turns a build variant into the path of its server program, and a launch plan, a chosen candidate
 * and a port into the argument list handed to the child. Each function reads only its inputs.
 */
#include "runtime/server_program.h"

#include "platform/program_names.h"

namespace tessarin::runtime {

std::filesystem::path server_program_path(const std::filesystem::path& llama_dir, std::string_view variant) {
  return llama_dir / variant / platform::kLlamaServerProgram;
}

std::vector<std::string> server_arguments(const LaunchPlan& plan, const ServerCandidate& candidate,
                                          uint16_t port) {
  // These seven pairs and flags are always present; candidate.ngl is passed as text unchanged, and
  // the API key never appears here.
  std::vector<std::string> arguments = {"--host",     "127.0.0.1",
                                        "--port",     std::to_string(port),
                                        "-m",         plan.model_path.string(),
                                        "-c",         std::to_string(plan.ctx_size),
                                        "-ngl",       candidate.ngl,
                                        "--parallel", "1",
                                        "--no-webui"};
  // For example, threads 6 appends "-t" and "6" as two separate arguments; threads 0 appends
  // nothing.
  if (plan.threads != 0) {
    arguments.emplace_back("-t");
    arguments.push_back(std::to_string(plan.threads));
  }
  if (plan.adapter_path) {
    arguments.emplace_back("--lora");
    arguments.push_back(plan.adapter_path->string());
  }
  return arguments;
}

}  // namespace tessarin::runtime
