// The fake llama.cpp server answers as the real one does (shapes, statuses, error bodies), so that tests
// of the model server's clients can trust it.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async/runtime.h"
#include "platform/child_process.h"
#include "prompt/plan_schema.h"
#include "runtime/fake_llama.h"
#include "runtime/free_port.h"
#include "runtime/health_probe.h"
#include "support/http_client.h"
#include "support/process_probe.h"

namespace tessarin::runtime {
namespace {

namespace asio = boost::asio;
using json = nlohmann::json;
using testing::http_post;

// Each test runs one fake server as a child process. child_ is declared last, so it is destroyed
// before runtime_ and before fake_'s temp folder.
class FakeLlamaServerTest : public ::testing::Test {
 protected:
  // Starts the fake from llama/cpu/ with `script` and the key "k", and waits until it is ready.
  void start(const json& script) {
    // The candidate carries "0" as its ngl instead of the default "all". install also writes
    // `script` as fake-script.json in the variant folder.
    const auto candidate = fake_.install("cpu", script, "0");
    // port_ is kept so that probe() and every http_post in the tests reach this child.
    port_ = *find_free_loopback_port();
    // The arguments come from a one-candidate plan, the environment holds the key "k" the fake
    // checks, and the working directory is the variant folder that also holds fake-script.json.
    platform::ChildSpec spec{candidate.program,
                             server_arguments(fake_.plan({candidate}), candidate, port_),
                             {{"LLAMA_API_KEY", "k"}},
                             candidate.program.parent_path(),
                             -1};
    auto child = platform::ChildProcess::start(spec);
    ASSERT_TRUE(child) << child.error().message;
    // Moved into the fixture so the process outlives start and lasts for the whole test.
    child_.emplace(std::move(*child));
    // The fake is ready once a probe gets a 2xx answer from /health; eventually repeats the probe
    // and bounds the total wait.
    ASSERT_TRUE(testing::eventually([&] { return probe(); }));
  }

  // Runs probe_health on the runtime's executor and blocks the test thread on its future. Each
  // attempt is bounded to 5 s.
  bool probe() {
    return asio::co_spawn(runtime_.executor(), probe_health(port_, std::chrono::seconds(5)), asio::use_future)
        .get();
  }

  FakeLlama fake_;
  Runtime runtime_{1, 1};
  uint16_t port_ = 0;
  std::optional<platform::ChildProcess> child_;
};

TEST_F(FakeLlamaServerTest, AnswersLikeTheRealServer) {
  start(json::object());
  // The exact error body the fake sends when no key comes with the request.
  const std::string unauthorised =
      R"({"error":{"code":401,"message":"Invalid API Key","type":"authentication_error"}})";
  // std::nullopt sends no key at all; the next line shows that a wrong key gets the same 401
  // status.
  EXPECT_EQ(http_post(port_, "/tokenize", R"({"content":"a"})", std::nullopt).body, unauthorised);
  EXPECT_EQ(http_post(port_, "/completion", R"({"prompt":[1]})", "wrong").status, 401u);

  // Each body is paired with the token list the fake must return. The first two cases show the
  // marker as a single token when parse_special is true and as a longer plain-text sequence when
  // it is false; with add_special true, a token comes before the one for 'a'.
  const struct {
    std::string body;
    std::string tokens;
  } tokenize_cases[] = {
      {R"({"add_special":false,"content":"<|eot_id|>hi","parse_special":true})", "[128009,104,105]"},
      {R"({"add_special":false,"content":"<|eot_id|>","parse_special":false})",
       "[60,124,101,111,116,95,105,100,124,62]"},
      {R"({"add_special":true,"content":"a"})", "[128000,97]"},
  };
  for (const auto& c : tokenize_cases) {
    const auto answer = http_post(port_, "/tokenize", c.body, "k");
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, R"({"tokens":)" + c.tokens + "}");
  }

  const auto completion = http_post(port_, "/completion", R"({"prompt":[1,2,3],"n_predict":512})", "k");
  ASSERT_EQ(completion.status, 200u);
  const json reply = json::parse(completion.body);
  EXPECT_EQ(reply["content"], R"({"message":"ok","actions":[]})");
  EXPECT_EQ(reply["stop_type"], "eos");
  // The prompt held three tokens, so tokens_evaluated is 3.
  EXPECT_EQ(reply["tokens_evaluated"], 3);
  // Only the presence of these keys is checked, not their values.
  for (const char* key : {"truncated", "tokens_predicted", "tokens_cached", "timings"})
    EXPECT_TRUE(reply.contains(key));
  for (const char* key : {"prompt_ms", "prompt_per_second", "predicted_ms", "predicted_per_second"}) {
    EXPECT_TRUE(reply["timings"].contains(key));
  }
  // Every body is recorded as sent.
  const auto requests = fake_.records("cpu", "requests.jsonl");
  // The body is stored as the exact string sent, so it compares equal byte for byte. "valid" marks
  // a request that carried the key "k".
  EXPECT_EQ(requests.back()["body"], R"({"prompt":[1,2,3],"n_predict":512})");
  EXPECT_EQ(requests.back()["authorization"], "valid");

  // Schemas are turned into grammars, which takes only regular expressions anchored at both ends; the
  // program's own schemas must pass.
  const std::string refused = "Field 'json_schema': \"json_schema\": JSON schema conversion failed:\n"
                              "Pattern must start with '^' and end with '$'";
  // The first pattern lacks the '$' at its end. The second hides an unanchored pattern inside
  // anyOf and properties, which shows that nested patterns are checked too. Only the third pattern
  // is anchored at both ends.
  const struct {
    std::string schema;
    unsigned status;
  } schema_cases[] = {
      {R"({"type":"string","pattern":"^[^/]"})", 400},
      {R"({"anyOf":[{"properties":{"p":{"type":"string","pattern":"a$"}}}]})", 400},
      {R"({"type":"string","pattern":"^[^/].*$"})", 200},
      {std::string(prompt::strict_plan_schema()), 200},
      {std::string(prompt::short_plan_schema()), 200},
  };
  for (const auto& c : schema_cases) {
    const auto answer = http_post(port_, "/completion", R"({"prompt":[1],"json_schema":)" + c.schema + "}", "k");
    // Only the first 80 characters go into the failure message, to keep it short for the long plan
    // schemas.
    EXPECT_EQ(answer.status, c.status) << c.schema.substr(0, 80);
    if (c.status == 400) {
      EXPECT_EQ(json::parse(answer.body)["error"]["message"], refused);
    }
  }
}

// The /completion list is used in order: a 500, then a truncated answer, then a dropped
// connection. Once the list runs out, its last entry repeats, so the fourth request is dropped as
// well. /tokenize has no list and answers normally.
TEST_F(FakeLlamaServerTest, FollowsItsScriptOfAnswers) {
  start({{"responses",
          {{"/completion",
            {{{"status", 500}, {"body", R"({"error":{"code":500,"message":"boom","type":"server_error"}})"}},
             {{"content", "{\"message\":\"cut"}, {"stop_type", "limit"}, {"truncated", true}},
             {{"drop", true}}}}}}});
  const auto failed = http_post(port_, "/completion", R"({"prompt":[1]})", "k");
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(json::parse(failed.body)["error"]["message"], "boom");

  const json cut = json::parse(http_post(port_, "/completion", R"({"prompt":[1]})", "k").body);
  EXPECT_EQ(cut["content"], "{\"message\":\"cut");
  EXPECT_EQ(cut["stop_type"], "limit");
  EXPECT_EQ(cut["truncated"], true);

  EXPECT_ANY_THROW(http_post(port_, "/completion", R"({"prompt":[1]})", "k"));       // closed unanswered
  EXPECT_ANY_THROW(http_post(port_, "/completion", R"({"prompt":[1]})", "k"));       // the last answer repeats
  EXPECT_EQ(http_post(port_, "/tokenize", R"({"content":"a"})", "k").status, 200u);  // other paths unscripted
}

}  // namespace
}  // namespace tessarin::runtime
