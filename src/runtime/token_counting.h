// The prompt stage of plan generation: the ready server's endpoint, the prompt in the chat format as
// head, user text and tail, their tokens from the server's /tokenize, and the check that the prompt
// leaves the model room in its context. The head and tail tokens are kept in the Core's token cache for
// one server launch, so that a plan request normally costs one tokenize call.
//
// Thread-safety: call from tasks on the async runtime. The endpoint and cache locks are each held only to
// copy or replace a value. Plan generations do not overlap (the caller holds the model lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/async/locked.h"
#include "base/clock.h"
#include "base/error.h"
#include "prompt/plan_request.h"
#include "prompt/prompt_token_cache.h"
#include "runtime/model_server.h"
#include "runtime/plan_result.h"

namespace tessarin::runtime {

using prompt::TokenList;

// The prompt's head and tail tokens of the current server launch; absent at start. Its owner (the Core)
// keeps one; plan generation fills it and every server start clears it.
using TokenCacheSlot = Locked<std::optional<prompt::PromptTokenCache>>;

// The settings plan generation reads.
struct PlanSettings {
  uint32_t ctx_size = 4096;
  bool json_grammar = true;
};

// What plan generation uses besides the server: the token cache it reads and fills, and a reader of the
// settings, asked at the moment a value is needed (a change made meanwhile counts).
// REQUIRES: token_cache outlives the generation.
struct PlanContext {
  TokenCacheSlot& token_cache;
  std::function<PlanSettings()> settings;
};

// Request time-outs of the two calls to the model server; tests shorten them.
struct ServerTimeouts {
  std::chrono::milliseconds tokenize{30'000};
  std::chrono::milliseconds completion{900'000};
};

// The tokens of `text`: one POST of {"add_special":false,"content":text,"parse_special":flag} to
// /tokenize. Failures: the transport's description (server_http.h); "tokenize failed: HTTP <code
// reason>" for a status outside 2xx (the body is not looked at); "error reading response body for url
// (URL)"; "error decoding response body" for a body that is not JSON; "tokenize: no tokens" when the
// answer has no `tokens` array.
// Sent over a connection from `pool` (server_http.h).
// REQUIRES: `text`, `endpoint` and `pool` outlive the call (co_await it at once).
[[nodiscard]] boost::asio::awaitable<Result<TokenList>> tokenize(std::string_view text, bool parse_special,
                                                                 const ServerEndpoint& endpoint,
                                                                 ServerConnections& pool,
                                                                 std::chrono::milliseconds timeout);

// Appends `tokens`, in order, to `prompt`.
void extend_tokens(TokenList& prompt, const TokenList& tokens);

// The counted prompt and the endpoint that every later request of the generation uses.
struct CountedPrompt {
  ServerEndpoint endpoint;
  TokenList tokens;  // head, user text, tail
};

// Steps up to the counted prompt. Refusals (ms measured from `start` when made; no raw):
//   kServerNotReady "The model is not running yet." when no server is ready (nothing is built or sent);
//   kServerFailed with a tokenize failure's text (a failed head or tail call leaves the cache as it was);
//   kPromptTooLong "The request is too long for the model's context (N tokens, context C)." when N + 64 > C, C
//   being the ctx_size setting once the tokens are counted.
[[nodiscard]] boost::asio::awaitable<std::expected<CountedPrompt, PlanError>> count_prompt_tokens(
    MonoTime start, PlanContext context, const ModelServer& server, prompt::PlanRequest request,
    ServerTimeouts timeouts);

// Forgets the cached head and tail tokens. Every server start calls it before it launches.
void clear_token_cache(TokenCacheSlot& token_cache);

}  // namespace tessarin::runtime
