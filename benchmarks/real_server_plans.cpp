// What the program adds to a plan from the real llama.cpp server: website plan requests through the
// bridge (guard, token check, validation, the model lock, the user text's /tokenize, the /completion,
// reading and checking the answer) against the same /completion body sent straight to the same server,
// in one run with the tiny generated model, the two sides taken in turns. Prints both medians and their
// ratio; goal: at most 1.05. Needs a build with a real llama-server; says so and ends otherwise.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/async/runtime.h"
#include "base/clock.h"
#include "base/hash.h"
#include "bridge/server.h"
#include "core/core.h"
#include "core/model_selection.h"
#include "fakes/tiny_model.h"
#include "instant_model_server.h"
#include "plan_fixture.h"
#include "prompt/chat_template.h"
#include "prompt/plan_schema.h"
#include "runtime/completion_body.h"
#include "runtime/server_control.h"
#include "runtime/server_program.h"
#include "core/start_server.h"
#include "support/verified_base.h"

namespace tessarin {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
constexpr int kRounds = 40;


double median_ms(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

template <class Step>
double time_ms(Step step) {
  const auto start = MonoClock::now();
  step();
  return std::chrono::duration<double, std::milli>(MonoClock::now() - start).count();
}

[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "real_server_plans: %s\n", what.c_str());
  std::_Exit(1);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace
}  // namespace tessarin

int main() {
  using namespace tessarin;
  const std::string server_program = TESSARIN_REAL_LLAMA_SERVER;
  if (server_program.empty()) {
    std::printf("real_server_plans: skipped, this build has no real llama-server (configure with "
                "TESSARIN_LLAMA_SOURCE)\n");
    return 0;
  }
  const fs::path dir = fs::temp_directory_path() / ("tessarin-bench-real-" + std::to_string(::getpid()));
  fs::create_directories(dir / "app" / "llama" / "cpu");
  fs::copy(fs::path(TESSARIN_BINARY_DIR) / "stage" / "adapters", dir / "app" / "adapters");
  fs::create_symlink(server_program, runtime::server_program_path(dir / "app" / "llama", "cpu"));

  Runtime runtime;
  auto core = core::create_core({"0.3.1", dir / "data", dir / "app" / "llama", dir / "app",
                                 [](std::string_view, const json&) {}, runtime.executor()});
  testing::write_tiny_base_model(dir / "tiny.gguf");
  testing::offer_verified_base(*core, read_text(dir / "tiny.gguf"));
  core::update_config(*core, [&](core::Config& config) {
    config.license_accepted = now_secs();
    config.settings.runtime = core::RuntimeChoice::kCpu;
    config.settings.threads = 2;  // the tiny model gains nothing from more, and a busy machine costs it
  });
  const std::string token = pair_site(*core);
  const uint16_t port = start_loopback_bridge(runtime, core);

  asio::co_spawn(asio::make_strand(runtime.executor()), core::start_server(core), asio::use_future).get();
  for (int i = 0; !std::holds_alternative<runtime::ServerReady>(core::read_runtime_status(*core)); ++i) {
    if (i > 3000) give_up("the model server did not become ready");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  asio::io_context io;
  const std::string body = plan_request().dump();
  auto bridged = [&] {
    const auto answer = bare_post(io, port, "/v1/plan", body, token, kSiteOrigin);
    if (answer.result_int() != 200) give_up("no plan: " + std::to_string(answer.result_int()) + " " + answer.body());
  };
  bridged();  // the launch's first plan also tokenizes the prompt's head and tail

  // The same completion as the program's: its cached head and tail around the user text's tokens.
  const auto endpoint = core->model_server->endpoint.with([](auto& slot) { return *slot; });
  const uint16_t server_port = static_cast<uint16_t>(std::stoi(endpoint.base_url.substr(endpoint.base_url.rfind(':') + 1)));
  const auto cache = core->token_cache.with([](auto& slot) { return *slot; });
  const std::string tokenize_body =
      user_text_tokenize_body();
  const json user = json::parse(bare_post(io, server_port, "/tokenize", tokenize_body, endpoint.api_key).body());
  prompt::TokenList tokens = cache.head_tokens;
  for (const json& t : user["tokens"]) tokens.push_back(t);
  for (const json& t : cache.tail_tokens) tokens.push_back(t);
  const std::string completion = runtime::completion_body(tokens, prompt::strict_plan_schema());
  auto straight = [&] {
    const auto answer = bare_post(io, server_port, "/completion", completion, endpoint.api_key);
    if (answer.result_int() != 200) give_up("no completion: " + answer.body());
  };
  straight();

  std::vector<double> through_bridge, to_server;
  for (int i = 0; i < kRounds; ++i) {
    through_bridge.push_back(time_ms(bridged));
    to_server.push_back(time_ms(straight));
  }
  const double bridge_ms = median_ms(through_bridge);
  const double server_ms = median_ms(to_server);
  std::printf("real llama-server, tiny model, %d plans each: through the program median %.2f ms, the same "
              "completion straight to the server median %.2f ms; ratio %.3f (goal: at most 1.05)\n",
              kRounds, bridge_ms, server_ms, bridge_ms / server_ms);
  asio::co_spawn(asio::make_strand(runtime.executor()), runtime::stop_server(core->model_server), asio::use_future).get();
  fs::remove_all(dir);
  std::fflush(stdout);
  std::_Exit(0);  // the bridge serves until the process ends
}
