// Plan generation end to end against the fake llama.cpp server run as a child process: the token cache
// over plans and launches, the bodies sent, the context check, every error and the cancellation of a
// generation in flight.
#include <algorithm>
#include <future>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "prompt/chat_template.h"
#include "prompt/plan_schema.h"
#include "runtime/completion_body.h"
#include "runtime/plan_fixture.h"

namespace tessarin::runtime {
namespace {

using json = nlohmann::json;

// Shared by most tests; prompt_tokens_for turns it into the token list a generation is expected to
// send.
const json kRequest = {{"request", "Add a Hadamard gate"},
                       {"code", "h q[0];\n"},
                       {"selection", {{"from", 2}, {"to", 3}}},
                       {"cursorLine", 4},
                       {"files", {"a.qasm"}}};

// Builds the user part of the prompt through the same prompt functions the generation uses,
// starting from the raw JSON request.
std::string user_text_of(const json& request) { return prompt::user_text(prompt::read_plan_request(request)); }

// The expected prompt is the head tokens (markers parsed as special), then the user text's tokens
// (no special parsing), then the tail tokens (special again). fake_tokens stands in for the fake's
// tokenizer.
json prompt_tokens_for(const json& request) {
  json tokens = fake_tokens(prompt::head_text(), true);
  for (const json& token : fake_tokens(user_text_of(request), false)) tokens.push_back(token);
  for (const json& token : fake_tokens(prompt::tail_text(), true)) tokens.push_back(token);
  return tokens;
}

class GeneratePlanTest : public PlanFixture {};

// The first plan costs three tokenize calls; the second reuses the cached head and tail and makes
// one.
TEST_F(GeneratePlanTest, TokenizesHeadAndTailOncePerLaunch) {
  launch();
  ASSERT_TRUE(generate(kRequest));
  ASSERT_TRUE(generate(kRequest));
  const auto calls = requests("/tokenize");
  ASSERT_EQ(calls.size(), 4u);  // head, tail, user; then the user text alone
  // The keys are dumped in this fixed order, so the result compares as a string with the recorded
  // body.
  const auto body = [](std::string_view text, bool special) {
    nlohmann::ordered_json b = {{"add_special", false}, {"content", text}, {"parse_special", special}};
    return b.dump();
  };
  EXPECT_EQ(calls[0]["body"], body(prompt::head_text(), true));
  EXPECT_EQ(calls[1]["body"], body(prompt::tail_text(), true));
  EXPECT_EQ(calls[2]["body"], body(user_text_of(kRequest), false));
  EXPECT_EQ(calls[3]["body"], calls[2]["body"]);
  for (const json& call : calls) EXPECT_EQ(call["authorization"], "valid");
  const auto entry = core_->token_cache.get();
  ASSERT_TRUE(entry);
  // Generation 1 is the first launch's readiness event.
  EXPECT_EQ(entry->generation, 1u);
  EXPECT_EQ(json(entry->head_tokens), fake_tokens(prompt::head_text(), true));
  EXPECT_EQ(json(entry->tail_tokens), fake_tokens(prompt::tail_text(), true));

  // A new launch (another port, key and generation) tokenizes head and tail again, then caches them.
  launch(json::object(), 2);
  ASSERT_TRUE(generate(kRequest));
  ASSERT_TRUE(generate(kRequest));
  EXPECT_EQ(requests("/tokenize").size(), 4u);
  EXPECT_EQ(core_->token_cache.get()->generation, 2u);

  // Once cleared, the next plan fetches head, tail and user again: 4 + 3 = 7 calls.
  clear_token_cache(core_->token_cache);
  EXPECT_FALSE(core_->token_cache.get());
  ASSERT_TRUE(generate(kRequest));
  EXPECT_EQ(requests("/tokenize").size(), 7u);
}

// The connection numbers the fake recorded for the calls of plans (its readiness probes left out).
std::vector<int> plan_connections(const std::vector<nlohmann::json>& records) {
  // /health records are skipped because they come from the supervisor's probes, not from plans.
  std::vector<int> connections;
  for (const auto& record : records) {
    if (record["target"] != "/health") connections.push_back(record["connection"].get<int>());
  }
  return connections;
}

// Two plans on one server share a single kept-alive connection for all six calls. After the second
// launch, the first server's record count does not grow, so nothing from the new launch goes to
// the old server or over the old connection.
TEST_F(GeneratePlanTest, PlansKeepOneConnectionAndANewLaunchGetsNoneOfTheOld) {
  launch();
  ASSERT_TRUE(generate(kRequest));
  ASSERT_TRUE(generate(kRequest));
  const std::string first_variant = variant_;
  const auto first_records = fake_.records(first_variant, "requests.jsonl");
  const std::vector<int> first = plan_connections(first_records);
  ASSERT_EQ(first.size(), 6u);  // head, tail, user, completion; user, completion
  EXPECT_TRUE(std::ranges::all_of(first, [&](int connection) { return connection == first.front(); }));

  // The next launch (another port and key) while the first server still runs and its connection is open.
  launch(json::object(), 2);
  ASSERT_TRUE(generate(kRequest));
  EXPECT_EQ(fake_.records(first_variant, "requests.jsonl").size(), first_records.size());
  EXPECT_EQ(requests("/completion").size(), 1u);
  for (const json& call : requests("/tokenize")) EXPECT_EQ(call["authorization"], "valid");
  EXPECT_EQ(requests("/completion").front()["authorization"], "valid");
}

// A server that closes each kept-alive connection as the next request arrives, unanswered: that request
// goes once more on a new connection, and nothing is sent twice to a server that acted on it.
TEST_F(GeneratePlanTest, EveryPlanIsAnsweredWhenTheServerClosesKeptAliveConnections) {
  // Calls: 3 tokenize calls for the first plan, then one for each later plan, so 5 tokenize calls
  // and 3 completions.
  launch({{"close_kept_alive", true}});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(generate(kRequest)) << "plan " << i;
  EXPECT_EQ(requests("/tokenize").size(), 5u);  // head, tail, user; user; user
  EXPECT_EQ(requests("/completion").size(), 3u);
  std::vector<int> connections = plan_connections(fake_.records(variant_, "requests.jsonl"));
  // Sorting puts equal numbers side by side, so adjacent_find finds any connection number recorded
  // twice.
  std::ranges::sort(connections);
  EXPECT_EQ(std::ranges::adjacent_find(connections), connections.end());  // one answered request each
}

TEST_F(GeneratePlanTest, AConnectionIdleForTheIdleLimitIsClosed) {
  // The pool is replaced before launch, so every connection used from here on falls under the 200
  // ms idle limit.
  server_->connections = std::make_shared<ServerConnections>(std::chrono::milliseconds(200));
  launch();
  ASSERT_TRUE(generate(kRequest));
  // Wait until the pool has dropped the idle connection. Entry 3 below is the first plan's
  // completion and entry 4 is the second plan's user tokenize, so they must differ.
  ASSERT_TRUE(testing::eventually([&] { return server_->connections->idle_count() == 0; }));
  ASSERT_TRUE(generate(kRequest));
  const std::vector<int> connections = plan_connections(fake_.records(variant_, "requests.jsonl"));
  ASSERT_EQ(connections.size(), 6u);
  EXPECT_NE(connections[3], connections[4]);  // the second plan needed a new one
}

TEST_F(GeneratePlanTest, AFailedHeadOrTailCallLeavesTheCacheAsItWas) {
  // Tokenize answers in order: the head succeeds, the tail gets a 500, then the list's last entry
  // (a normal answer) repeats. The head result is not cached on its own, so the retry asks for
  // head, tail and user again: 2 + 3 = 5 calls.
  launch({{"responses", {{"/tokenize", {json::object(), {{"status", 500}, {"body", "{}"}}, json::object()}}}}});
  const auto failed = generate(kRequest);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "tokenize failed: HTTP 500 Internal Server Error");
  EXPECT_FALSE(core_->token_cache.get());
  ASSERT_TRUE(generate(kRequest));
  EXPECT_EQ(requests("/tokenize").size(), 5u);  // head, failed tail; head, tail, user
}

TEST_F(GeneratePlanTest, SendsThePromptAsTokensWithTheChosenSchema) {
  launch();
  // Markers the user types stay plain text: the user text is tokenized without special parsing.
  const json request = {{"request", "stop <|eot_id|> here"}, {"code", nullptr}};
  // With json_grammar on, strict_schema chooses between the strict and the short schema. With it
  // off, no schema is sent, whatever strict_schema says.
  const struct {
    bool json_grammar;
    bool strict;
    std::optional<std::string_view> schema;
  } cases[] = {{true, true, prompt::strict_plan_schema()},
               {true, false, prompt::short_plan_schema()},
               {false, true, std::nullopt}};
  for (const auto& c : cases) {
    set_settings(4096, c.json_grammar);
    active_model_.strict_schema = c.strict;
    ASSERT_TRUE(generate(request));
    const std::string sent = requests("/completion").back()["body"];
    EXPECT_EQ(sent, completion_body(prompt_tokens_for(request).get<prompt::TokenList>(), c.schema));
    EXPECT_EQ(requests("/completion").back()["authorization"], "valid");
  }
  // The last request's prompt must hold the marker's plain-text tokens between commas, so inside
  // the list, and the single special marker token only twice.
  const json sent = json::parse(requests("/completion").back()["body"].get<std::string>())["prompt"];
  EXPECT_NE(sent.dump().find(",60,124,101,111,116,95,105,100,124,62,"), std::string::npos);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), json(128009)), 2);  // the head's and the tail's own
}

TEST_F(GeneratePlanTest, ReturnsThePlanWithTheServersFigures) {
  // The answer has surrounding whitespace and an extra key. raw keeps it verbatim, while actions
  // and message are parsed out and "extra" does not appear in the result.
  const std::string answer = " {\"message\":\"Added.\",\"actions\":[{\"op\":\"h\"},{\"op\":\"x\"}],\"extra\":1}\n";
  launch({{"responses", {{"/completion", {{{"content", answer}, {"tokens_predicted", 9}}}}}}});
  const auto plan = generate(kRequest);
  ASSERT_TRUE(plan) << plan.error().message;
  const size_t prompt_size = prompt_tokens_for(kRequest).size();
  json expected = {{"actions", json::parse(R"([{"op":"h"},{"op":"x"}])")},
                   {"message", "Added."},
                   {"model", active_model_.descriptor},
                   {"ms", plan->ms},
                   {"raw", answer},
                   {"usage",
                    {{"cached_tokens", prompt_size + 8},
                     {"completion_tokens", 9},
                     {"predicted_ms", 20.0},
                     {"predicted_per_second", 50.0},
                     {"prompt_ms", 2.5},
                     {"prompt_per_second", 400.0},
                     {"prompt_tokens", prompt_size},
                     {"stop_type", "eos"}}}};
  EXPECT_EQ(plan_json(*plan), expected);
}

// With a 4096 context, 4032 prompt tokens are accepted and 4033 refused, so the limit sits 64
// tokens below the context size.
TEST_F(GeneratePlanTest, RefusesAPromptOverTheContextWithoutACompletion) {
  launch();
  const size_t fixed = fake_tokens(prompt::head_text(), true).size() + fake_tokens(prompt::tail_text(), true).size();
  // Sizes a request so the whole prompt has total_tokens tokens. It subtracts the head and tail,
  // and the user text of an empty request, then fills the rest with 'x'. The assert below checks
  // that each 'x' adds exactly one token.
  const auto request_of = [&](size_t total_tokens) {
    const size_t user_without_text = fake_tokens(user_text_of(json{{"request", ""}}), false).size();
    return json{{"request", std::string(total_tokens - fixed - user_without_text, 'x')}};
  };
  ASSERT_EQ(prompt_tokens_for(request_of(4032)).size(), 4032u);

  ASSERT_TRUE(generate(request_of(4032)));
  const auto refused = generate(request_of(4033));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, PlanErrorKind::kPromptTooLong);
  EXPECT_EQ(refused.error().message, "The request is too long for the model's context (4033 tokens, context 4096).");
  EXPECT_EQ(refused.error().raw, std::nullopt);
  // Only the accepted plan reached /completion; the refused one was stopped before any completion
  // call.
  EXPECT_EQ(requests("/completion").size(), 1u);
}

// One scripted failure, with the error kind, message and raw text generate must report.
struct FailureCase {
  std::string name;
  json script;  // the fake's scripted answers
  PlanErrorKind kind;
  std::string message;  // "{url}" stands for the fake's base URL
  std::optional<std::string> raw;
  ServerTimeouts timeouts = {};
};

// Wraps a list of scripted answers for one path in the script shape the fake reads.
json answers(const char* path, json list) { return {{"responses", {{path, std::move(list)}}}}; }
json status_answer(int status, std::string body) { return {{"status", status}, {"body", std::move(body)}}; }

constexpr PlanErrorKind kFailed = PlanErrorKind::kServerFailed;
constexpr PlanErrorKind kNotAPlan = PlanErrorKind::kInvalidAnswer;

// Tokenize and transport failures give kServerFailed with no raw text. Invalid answers give raw ""
// when no content was read, and the content itself when it was. In the two time-out cases a 60 s
// delay meets a 50 ms limit; the completion case keeps its first limit at 30 s and shortens only
// the second.
const FailureCase kFailures[] = {
    {"TokenizeStatus", answers("/tokenize", {status_answer(500, "{}")}), kFailed,
     "tokenize failed: HTTP 500 Internal Server Error", {}},
    {"TokenizeUnknownStatus", answers("/tokenize", {status_answer(599, "{}")}), kFailed,
     "tokenize failed: HTTP 599 <unknown status code>", {}},
    {"TokenizeNotJson", answers("/tokenize", {status_answer(200, "tokens")}), kFailed, "error decoding response body",
     {}},
    {"TokenizeNoTokens", answers("/tokenize", {status_answer(200, R"({"tokens":"x"})")}), kFailed, "tokenize: no tokens",
     {}},
    {"TokenizeNotAnObject", answers("/tokenize", {status_answer(200, "[1,2]")}), kFailed, "tokenize: no tokens", {}},
    {"TokenizeDropped", answers("/tokenize", {{{"drop", true}}}), kFailed, "error sending request for url ({url}/tokenize)",
     {}},
    {"TokenizeBodyBrokenOff",
     answers("/tokenize", {{{"status", 200}, {"body", R"({"tokens":[1]})"}, {"cut_body", true}}}), kFailed,
     "error reading response body for url ({url}/tokenize)", {}},
    {"TokenizeTimeOut", answers("/tokenize", {{{"delay_ms", 60'000}}}), kFailed,
     "error sending request for url ({url}/tokenize)", {}, ServerTimeouts{std::chrono::milliseconds(50), {}}},
    {"CompletionStatusWithMessage",
     answers("/completion", {status_answer(500, R"({"error":{"code":500,"message":"x","type":"server_error"}})")}),
     kFailed, "llama-server error: HTTP 500 Internal Server Error x", {}},
    {"CompletionStatusWithoutJson", answers("/completion", {status_answer(503, "busy")}), kFailed,
     "llama-server error: HTTP 503 Service Unavailable ", {}},
    {"CompletionMessageNotAString", answers("/completion", {status_answer(400, R"({"error":{"message":7}})")}), kFailed,
     "llama-server error: HTTP 400 Bad Request ", {}},
    {"CompletionDropped", answers("/completion", {{{"drop", true}}}), kFailed,
     "error sending request for url ({url}/completion)", {}},
    {"CompletionTimeOut", answers("/completion", {{{"delay_ms", 60'000}}}), kFailed,
     "error sending request for url ({url}/completion)", {},
     ServerTimeouts{std::chrono::milliseconds(30'000), std::chrono::milliseconds(50)}},
    {"CompletionNotJson", answers("/completion", {status_answer(200, "plan")}), kNotAPlan,
     "Vexil did not return a valid plan (the answer was not a JSON plan).", ""},
    {"CompletionBodyBrokenOff",
     answers("/completion",
             {{{"status", 200}, {"body", R"({"content":"{\"message\":\"m\",\"actions\":[]}"})"}, {"cut_body", true}}}),
     kNotAPlan, "Vexil did not return a valid plan (the answer was not a JSON plan).", ""},
    {"CompletionCutOff",
     answers("/completion", {{{"content", R"({"message":"m","actions":[{"op")"}, {"stop_type", "limit"}}}), kNotAPlan,
     "Vexil did not return a valid plan (the answer was cut off).", R"({"message":"m","actions":[{"op")"},
    {"CompletionNotAPlan", answers("/completion", {{{"content", "Sure! Here is a plan."}}}), kNotAPlan,
     "Vexil did not return a valid plan (the answer was not a JSON plan).", "Sure! Here is a plan."},
};

class PlanFailures : public PlanFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PlanFailures, GiveTheirStatusAndMessage) {
  const FailureCase& c = GetParam();
  launch(c.script);
  const std::string url = server_->endpoint.get()->base_url;
  const auto result = generate(kRequest, c.timeouts);
  ASSERT_FALSE(result);
  std::string message = c.message;
  // The base URL changes with each launch's port, so it is put in at run time; 5 is the length of
  // "{url}".
  if (const size_t at = message.find("{url}"); at != std::string::npos) message.replace(at, 5, url);
  EXPECT_EQ(result.error().kind, c.kind);
  EXPECT_EQ(result.error().message, message);
  EXPECT_EQ(result.error().raw, c.raw);
}

// Each case's name becomes its test name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Failures, PlanFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& param_info) { return param_info.param.name; });

// No launch happened, so no endpoint is set. generate_plan must refuse before it calls the
// active-model callback, which `asked` checks.
TEST_F(GeneratePlanTest, RefusesWhileNoServerIsReadyWithoutBuildingAnything) {
  bool asked = false;
  const auto result = block_on(runtime_.executor(),
                               generate_plan(MonoClock::now(), core::plan_context(*core_), *server_, prompt::read_plan_request(kRequest), [&] {
                                 asked = true;
                                 return active_model_;
                               }));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), 
            (PlanError{PlanErrorKind::kServerNotReady, "The model is not running yet.", std::nullopt, result.error().ms}));
  EXPECT_FALSE(asked);
}

TEST_F(GeneratePlanTest, RefusesABaseUrlWithoutAnAddressAndPort) {
  // The host is a name, not an address, so the client refuses before any request is sent.
  set_endpoint(ServerEndpoint{"http://localhost:80", "k", 1});
  const auto result = generate(kRequest);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, PlanErrorKind::kServerFailed);
  EXPECT_EQ(result.error().message, "builder error");
}

TEST_F(GeneratePlanTest, GivingUpAGenerationClosesItsRequestAtOnce) {
  // The first completion is delayed by 600 s so it is still in flight when cancelled. The script's
  // second entry answers normally for the next generation.
  launch(answers("/completion", {{{"delay_ms", 600'000}}, json::object()}));
  asio::cancellation_signal cancel;
  // Run on a strand with a cancellation slot bound, so the emitted signal reaches the generation
  // in flight.
  auto pending = asio::co_spawn(
      asio::make_strand(runtime_.executor()),
      generate_plan(MonoClock::now(), core::plan_context(*core_), *server_, prompt::read_plan_request(kRequest), [this] { return active_model_; }),
      asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  ASSERT_TRUE(testing::eventually([&] { return requests("/completion").size() == 1; }));
  // Emitted on the runtime's one worker thread, so never beside the generation's own steps.
  asio::post(runtime_.executor(), [&] { cancel.emit(asio::cancellation_type::terminal); });
  // The future must become ready long before the 600 s delay would end.
  ASSERT_EQ(pending.wait_for(testing::kPatience), std::future_status::ready);
  EXPECT_EQ(server_->connections->idle_count(), 0u);  // the given-up connection is closed, not kept
  // The token cache stored before stays, and the next generation goes ahead at once.
  ASSERT_TRUE(core_->token_cache.get());
  ASSERT_TRUE(generate(kRequest));
  // The next plan reused the cached head and tail: 3 tokenize calls before and one now, 4 in all.
  EXPECT_EQ(requests("/tokenize").size(), 4u);
}

}  // namespace
}  // namespace tessarin::runtime
