// What the program adds to a plan from the real llama.cpp server: website plan requests through the
// bridge (guard, token check, validation, the model lock, the user text's /tokenize, the /completion,
// reading and checking the answer) against the same /completion body sent straight to the same server,
// in one run with the tiny generated model, the sides taken in turns. Prints both medians, their ratio
// (goal: at most 1.02) and the program's own cost per plan, then the stages of one plan: the program's
// /tokenize and /completion calls beside the same calls sent straight, and reading the answer. Needs a
// build with a real llama-server; says so and ends otherwise.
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
#include "base/json_reader.h"
#include "runtime/completion_body.h"
#include "runtime/server_connections.h"
#include "runtime/server_http.h"
#include "runtime/token_counting.h"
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

  // The program's own calls, made as plan generation makes them: on one strand of the bridge's thread,
  // over a pool of kept-alive connections of their own.
  const auto stage_strand = asio::make_strand(runtime.single_thread_executor());
  runtime::ServerConnections stage_pool;
  auto our_tokenize = [&] {
    auto call = [&]() -> asio::awaitable<bool> {
      const std::string text = prompt::user_text(prompt::read_plan_request(plan_request()));
      auto user_tokens = co_await runtime::tokenize(text, false, endpoint, stage_pool, std::chrono::seconds(30));
      co_return user_tokens.has_value();
    };
    if (!asio::co_spawn(stage_strand, call(), asio::use_future).get()) give_up("our /tokenize failed");
  };
  std::string answer_text;
  auto our_completion = [&] {
    auto call = [&]() -> asio::awaitable<bool> {
      auto answer = co_await runtime::post_to_server(stage_pool, endpoint, "/completion", completion,
                                                     std::chrono::seconds(900));
      if (!answer || answer->status != 200) co_return false;
      answer_text = std::move(answer->body);
      co_return true;
    };
    if (!asio::co_spawn(stage_strand, call(), asio::use_future).get()) give_up("our /completion failed");
  };
  auto straight_tokenize = [&] { bare_post(io, server_port, "/tokenize", tokenize_body, endpoint.api_key); };
  // As plan generation reads it.
  auto read_answer = [&] {
    if (!read_json_ignoring(answer_text, {"generation_settings"})) give_up("the completion answer is not JSON");
  };
  our_tokenize();
  our_completion();

  std::vector<double> through_bridge, to_server, tokenize_ours, tokenize_straight, completion_ours, reading;
  for (int i = 0; i < kRounds; ++i) {
    through_bridge.push_back(time_ms(bridged));
    to_server.push_back(time_ms(straight));
    tokenize_ours.push_back(time_ms(our_tokenize));
    tokenize_straight.push_back(time_ms(straight_tokenize));
    completion_ours.push_back(time_ms(our_completion));
    reading.push_back(time_ms(read_answer));
  }
  const double bridge_ms = median_ms(through_bridge);
  const double server_ms = median_ms(to_server);
  std::printf("real llama-server, tiny model, %d plans each: through the program median %.2f ms, the same "
              "completion straight to the server median %.2f ms; ratio %.3f (goal: at most 1.02); the "
              "program's own cost %.2f ms a plan\n",
              kRounds, bridge_ms, server_ms, bridge_ms / server_ms, bridge_ms - server_ms);
  // The bridge's own part (guard, token check, validation, the lock, the reply) is bench_bridge_plans'.
  std::printf("stages of one plan (medians): /tokenize ours %.2f ms, straight %.2f ms; /completion ours %.2f ms, "
              "straight %.2f ms (answer %zu bytes); reading the answer %.2f ms\n",
              median_ms(tokenize_ours), median_ms(tokenize_straight), median_ms(completion_ours), server_ms,
              answer_text.size(), median_ms(reading));
  asio::co_spawn(asio::make_strand(runtime.executor()), runtime::stop_server(core->model_server), asio::use_future).get();
  fs::remove_all(dir);
  std::fflush(stdout);
  std::_Exit(0);  // the bridge serves until the process ends
}
