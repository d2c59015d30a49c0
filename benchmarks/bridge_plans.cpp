// What the bridge adds to a plan: website plan requests over HTTP to the bridge (guard, token check,
// validation, the model lock, recording) against a stand-in model server that answers at once, next to
// the same /tokenize and /completion round trips sent straight to that server. Each plan is timed on
// its own; the median and 99th percentile of both sides and their differences are printed. Goal: under
// one millisecond added at the median.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/clock.h"
#include "base/hash.h"
#include "bridge/server.h"
#include "core/core.h"
#include "instant_model_server.h"
#include "plan_fixture.h"
#include "prompt/chat_template.h"
#include "prompt/plan_schema.h"
#include "runtime/completion_body.h"
#include "runtime/model_server.h"

namespace tessarin {
namespace {

using json = nlohmann::json;
constexpr int kPlans = 2000;


struct Spread {
  double median_us;
  double p99_us;
};

template <class Step>
Spread time_each(Step step) {
  std::vector<double> micros;
  micros.reserve(kPlans);
  for (int i = 0; i < kPlans; ++i) {
    const auto start = MonoClock::now();
    step();
    micros.push_back(std::chrono::duration<double, std::micro>(MonoClock::now() - start).count());
  }
  std::ranges::sort(micros);
  return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

// The bridge's median and p99 per plan on a runtime of `workers` threads, against `model`.
Spread bridged_plans(size_t workers, const InstantServer& model, const std::filesystem::path& dir) {
  Runtime runtime(workers, 1);
  auto core = core::create_core({"0.3.1", dir / "data", dir / "llama", dir, [](std::string_view, const json&) {},
                                 runtime.executor()});
  core->model_server->endpoint.with([&](std::optional<runtime::ServerEndpoint>& slot) {
    slot = runtime::ServerEndpoint{"http://127.0.0.1:" + std::to_string(model.port()), std::string(48, 'a'), 1};
  });
  const std::string token = pair_site(*core);
  const uint16_t port = start_loopback_bridge(runtime, core);

  asio::io_context io;
  const std::string body = plan_request().dump();
  // The first plan of a launch also tokenizes the prompt's head and tail; the later ones are measured.
  const auto first = bare_post(io, port, "/v1/plan", body, token, kSiteOrigin);
  if (first.result_int() != 200) {
    std::fprintf(stderr, "no plan: %u %s\n", first.result_int(), first.body().c_str());
    std::_Exit(1);
  }
  return time_each([&] { bare_post(io, port, "/v1/plan", body, token, kSiteOrigin); });
}

Spread straight_round_trips(const InstantServer& model) {
  asio::io_context io;
  const std::string tokenize_body =
      user_text_tokenize_body();
  const prompt::TokenList tokens(3 * kTokensPerText, json(1000));
  const std::string completion = runtime::completion_body(tokens, prompt::strict_plan_schema());
  return time_each([&] {
    bare_post(io, model.port(), "/tokenize", tokenize_body);
    bare_post(io, model.port(), "/completion", completion);
  });
}

}  // namespace
}  // namespace tessarin

int main() {
  using namespace tessarin;
  const auto dir = std::filesystem::temp_directory_path() / ("tessarin-bench-bridge-" + std::to_string(::getpid()));
  InstantServer& model = *new InstantServer();  // serves until the process ends
  const Spread straight = straight_round_trips(model);
  std::printf("%d plans' round trips straight to the model server: median %.0f us, p99 %.0f us\n", kPlans,
              straight.median_us, straight.p99_us);
  // The program runs max(4, cores) workers beside the bridge's own thread; one worker shows that they no
  // longer matter.
  for (const size_t workers : {Runtime::default_worker_threads(), size_t{1}}) {
    const Spread bridged = bridged_plans(workers, model, dir / std::to_string(workers));
    std::printf("through the bridge on %zu worker(s): median %.0f us, p99 %.0f us; the bridge adds median %.0f us "
                "(goal: under 1000 us), p99 %.0f us\n",
                workers, bridged.median_us, bridged.p99_us, bridged.median_us - straight.median_us,
                bridged.p99_us - straight.p99_us);
  }
  std::filesystem::remove_all(dir);
  std::fflush(stdout);
  std::_Exit(0);  // the bridges and the stand-in server serve until the process ends
}
