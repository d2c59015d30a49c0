// Plan generation's own cost: one plan (prompt building, the /tokenize and /completion round trips,
// reading and checking the answer) against an in-process model server that answers at once, next to the
// same two HTTP round trips made by a bare synchronous client with the same bodies. The difference is
// what the program adds to what the model server itself takes; the goal is well under a millisecond.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <nlohmann/json.hpp>

#include "base/async/runtime.h"
#include "instant_model_server.h"
#include "plan_fixture.h"
#include "core/core.h"
#include "core/generate_plan_locked.h"
#include "prompt/chat_template.h"
#include "prompt/plan_schema.h"
#include "runtime/completion_body.h"
#include "runtime/generate_plan.h"

namespace tessarin {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using json = nlohmann::json;


InstantServer& server() {
  static InstantServer instance;
  return instance;
}

runtime::ServerEndpoint endpoint() {
  return {"http://127.0.0.1:" + std::to_string(server().port()), std::string(48, 'a'), 1};
}

void BM_GeneratePlan(benchmark::State& state) {
  Runtime runtime(1, 1);
  auto core = std::make_shared<core::Core>();
  auto model_server = std::make_shared<runtime::ModelServer>();
  model_server->endpoint.with([](auto& slot) { slot = endpoint(); });
  const runtime::ActiveModelFn active = [] { return runtime::ActiveModel{json{{"id", "vexil-1.1"}}, true}; };
  // The first plan of a launch also tokenizes head and tail; every later one is what is measured.
  if (!block_on(runtime.executor(), runtime::generate_plan(MonoClock::now(), core::plan_context(*core), *model_server, prompt::read_plan_request(plan_request()), active)))
    state.SkipWithError("no plan");
  for (auto _ : state) {
    auto plan = block_on(runtime.executor(),
                         runtime::generate_plan(MonoClock::now(), core::plan_context(*core), *model_server, prompt::read_plan_request(plan_request()), active));
    if (!plan) state.SkipWithError(plan.error().message.c_str());
    benchmark::DoNotOptimize(plan);
  }
}

void BM_BareRoundTrips(benchmark::State& state) {
  asio::io_context io;
  const uint16_t port = server().port();
  const std::string tokenize_body =
      user_text_tokenize_body();
  const prompt::TokenList tokens(3 * kTokensPerText, json(1000));
  const std::string completion = runtime::completion_body(tokens, prompt::strict_plan_schema());
  for (auto _ : state) {
    bare_post(io, port, "/tokenize", tokenize_body);
    bare_post(io, port, "/completion", completion);
  }
}

BENCHMARK(BM_GeneratePlan)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_BareRoundTrips)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

class DifferenceReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) micros_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double micros(const std::string& name) const { return micros_.contains(name) ? micros_.at(name) : 0; }

 private:
  std::map<std::string, double> micros_;
};

}  // namespace
}  // namespace tessarin

int main(int argc, char** argv) {
  using namespace tessarin;
  benchmark::Initialize(&argc, argv);
  DifferenceReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double plan = reporter.micros("BM_GeneratePlan");
  const double bare = reporter.micros("BM_BareRoundTrips");
  std::printf("\none plan: %.0f us against %.0f us for its bare round trips: the program adds %.0f us "
              "(goal: well under 1000 us); ratio %.2f\n",
              plan, bare, plan - bare, bare > 0 ? plan / bare : 0.0);
  benchmark::Shutdown();
  return 0;
}
