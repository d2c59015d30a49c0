// Plan generation against the fake llama.cpp server as a real child process: a Core with its settings, a
// ModelServer whose endpoint names the fake, and readers for what the fake recorded.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/async/runtime.h"
#include "core/core.h"
#include "core/generate_plan_locked.h"
#include "platform/child_process.h"
#include "runtime/fake_llama.h"
#include "runtime/free_port.h"
#include "runtime/generate_plan.h"
#include "runtime/health_probe.h"
#include "runtime/server_program.h"
#include "fakes/fake_tokenizer.h"
#include "support/process_probe.h"

namespace tessarin::runtime {

// What the fake's tokenizer gives for `text` (no begin-of-text token added).
inline nlohmann::json fake_tokens(std::string_view text, bool parse_special) {
  return fakes::fake_tokenize(text, false, parse_special);
}

class PlanFixture : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  // Starts the fake as launch `generation` with `script` and the key "key-<generation>", waits until it
  // is ready and makes it the ModelServer's endpoint. A later call stands for a new launch.
  void launch(const json& script = json::object(), uint64_t generation = 1) {
    const std::string variant = "cpu" + std::to_string(generation);
    const auto candidate = fake_.install(variant, script, "0");
    const uint16_t port = *find_free_loopback_port();
    const std::string key = "key-" + std::to_string(generation);
    platform::ChildSpec spec{candidate.program,
                             server_arguments(fake_.plan({candidate}), candidate, port),
                             {{"LLAMA_API_KEY", key}},
                             candidate.program.parent_path(),
                             -1};
    auto child = platform::ChildProcess::start(spec);
    ASSERT_TRUE(child) << child.error().message;
    children_.push_back(std::make_unique<platform::ChildProcess>(std::move(*child)));
    ASSERT_TRUE(testing::eventually([&] {
      return asio::co_spawn(runtime_.executor(), probe_health(port, std::chrono::seconds(5)), asio::use_future)
          .get();
    }));
    variant_ = variant;
    set_endpoint(ServerEndpoint{"http://127.0.0.1:" + std::to_string(port), key, generation});
  }

  void set_endpoint(std::optional<ServerEndpoint> endpoint) {
    server_->endpoint.with([&](std::optional<ServerEndpoint>& slot) { slot = std::move(endpoint); });
  }

  void set_settings(uint32_t ctx_size, bool json_grammar) {
    core_->config.with([&](core::Config& config) {
      config.settings.ctx_size = ctx_size;
      config.settings.json_grammar = json_grammar;
    });
  }

  // On one strand, as the bridge runs its plans, so that a plan may reuse the connections of the one before.
  std::expected<Plan, PlanError> generate(const json& request, ServerTimeouts timeouts = {}) {
    auto generation = generate_plan(MonoClock::now(), core::plan_context(*core_), *server_,
                                    prompt::read_plan_request(request), [this] { return active_model_; }, timeouts);
    return *asio::co_spawn(plans_, runtime_detail::as_optional(std::move(generation)), asio::use_future).get();
  }

  // What the fake of the latest launch recorded for `target`, in order.
  std::vector<json> requests(const std::string& target) const {
    std::vector<json> found;
    for (const json& record : fake_.records(variant_, "requests.jsonl")) {
      if (record["target"] == target) found.push_back(record);
    }
    return found;
  }

  FakeLlama fake_;
  Runtime runtime_{1, 1};  // one worker: a test may emit a cancellation on it
  asio::strand<asio::any_io_executor> plans_ = asio::make_strand(asio::any_io_executor(runtime_.executor()));
  std::shared_ptr<core::Core> core_ = std::make_shared<core::Core>();
  std::shared_ptr<ModelServer> server_ = std::make_shared<ModelServer>();
  ActiveModel active_model_{json{{"id", "vexil-1.1"}, {"name", "Vexil 1.1"}}, true};
  std::string variant_;
  std::vector<std::unique_ptr<platform::ChildProcess>> children_;
};

}  // namespace tessarin::runtime
