/*
 * Turns a plan request into a counted prompt. The chat head and tail are tokenized once per server
 * launch (endpoint generation) and kept in the Core's cache slot. The user text is tokenized on
 * every request, and head, user and tail are joined in that order. A prompt that leaves fewer than
 * kAnswerRoom tokens of context is refused. tokenize reports transport, HTTP, body and decoding
 * failures as Result errors, and count_prompt_tokens turns each one into a PlanError refusal
 * stamped with the time elapsed since start.
 */
#include "runtime/token_counting.h"

#include <fmt/format.h>

#include "base/json_reader.h"
#include "models/http_status.h"
#include "prompt/chat_template.h"
#include "runtime/server_http.h"

namespace tessarin::runtime {
namespace {

// Room the prompt must leave in the context for the model's answer to begin.
constexpr uint64_t kAnswerRoom = 64;

// Each refusal has no raw field and carries the milliseconds elapsed from start at the moment it
// is built, not when it reaches the caller.
PlanError refusal(MonoTime start, PlanErrorKind kind, std::string message) {
  return PlanError{kind, std::move(message), std::nullopt, elapsed_ms(start)};
}

}  // namespace

boost::asio::awaitable<Result<TokenList>> tokenize(std::string_view text, bool parse_special,
                                                   const ServerEndpoint& endpoint, ServerConnections& pool,
                                                   std::chrono::milliseconds timeout) {
  // Written in this member order; nlohmann's value trees would sort them the same way.
  nlohmann::ordered_json body_json;
  // The server is asked to add no special tokens of its own, so the prompt's framing comes only
  // from the head and tail texts.
  body_json["add_special"] = false;
  body_json["content"] = text;
  body_json["parse_special"] = parse_special;
  // Compact output (indent -1), and the replace handler substitutes invalid UTF-8 in the text
  // instead of throwing from dump.
  std::string body = body_json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const Result<ServerAnswer> answer = co_await post_to_server(pool, endpoint, "/tokenize", std::move(body), timeout);
  if (!answer) co_return std::unexpected(answer.error());
  // A status outside 200..299 fails before body_error or the body is looked at.
  if (answer->status < 200 || answer->status > 299) {
    co_return fail("tokenize failed: HTTP " + models::http_status_text(answer->status));
  }
  if (answer->body_error) co_return std::unexpected(*answer->body_error);
  Result<nlohmann::json> value = read_json(answer->body);
  if (!value) co_return fail("error decoding response body");
  // Only the shape is checked here: an object whose tokens member is an array; the elements
  // themselves are not inspected.
  if (!value->is_object() || !value->contains("tokens") || !(*value)["tokens"].is_array()) {
    co_return fail("tokenize: no tokens");
  }
  // The array is moved out of the parsed value rather than copied.
  co_return std::move((*value)["tokens"].get_ref<nlohmann::json::array_t&>());
}

void extend_tokens(TokenList& prompt, const TokenList& tokens) {
  prompt.insert(prompt.end(), tokens.begin(), tokens.end());
}

boost::asio::awaitable<std::expected<CountedPrompt, PlanError>> count_prompt_tokens(
    MonoTime start, PlanContext context, const ModelServer& server, prompt::PlanRequest request,
    ServerTimeouts timeouts) {
  // The endpoint is read once; its generation ties the cache to this launch, and the same endpoint
  // serves every call and is returned in CountedPrompt.
  const std::optional<ServerEndpoint> endpoint = current_endpoint(server);
  if (!endpoint) co_return std::unexpected(refusal(start, PlanErrorKind::kServerNotReady, "The model is not running yet."));
  const std::string user = prompt::user_text(request);

  std::optional<prompt::PromptTokenCache> cached =
      context.token_cache.with([&](const std::optional<prompt::PromptTokenCache>& entry) {
        // An entry made for an earlier launch counts as absent; it is not cleared here, only
        // overwritten below.
        return entry && entry->generation == endpoint->generation ? entry : std::nullopt;
      });
  if (!cached) {
    // Head and tail are parsed with special tokens, so the format's markers in those texts are
    // read as special tokens.
    Result<TokenList> head = co_await tokenize(prompt::head_text(), true, *endpoint, *server.connections, timeouts.tokenize);
    if (!head) co_return std::unexpected(refusal(start, PlanErrorKind::kServerFailed, head.error().message));
    Result<TokenList> tail = co_await tokenize(prompt::tail_text(), true, *endpoint, *server.connections, timeouts.tokenize);
    if (!tail) co_return std::unexpected(refusal(start, PlanErrorKind::kServerFailed, tail.error().message));
    // The slot is written only after both calls succeed, so a failure of either leaves it as it
    // was.
    cached = prompt::PromptTokenCache{std::move(*head), endpoint->generation, std::move(*tail)};
    context.token_cache.with([&](std::optional<prompt::PromptTokenCache>& entry) { entry = cached; });
  }

  // Without special parsing, so that markers a user types stay plain text.
  Result<TokenList> user_tokens = co_await tokenize(user, false, *endpoint, *server.connections, timeouts.tokenize);
  if (!user_tokens) co_return std::unexpected(refusal(start, PlanErrorKind::kServerFailed, user_tokens.error().message));

  // cached is a local copy, so moving its head tokens out leaves the shared slot intact.
  CountedPrompt counted{*endpoint, std::move(cached->head_tokens)};
  extend_tokens(counted.tokens, *user_tokens);
  extend_tokens(counted.tokens, cached->tail_tokens);

  // The setting is read only now, after the tokenize calls, so a change made meanwhile applies.
  const uint32_t ctx_size = context.settings().ctx_size;
  const uint64_t count = counted.tokens.size();
  // With ctx_size 4096, a prompt of 4032 tokens passes (4032 + 64 = 4096) and one of 4033 is
  // refused.
  if (count + kAnswerRoom > ctx_size) {
    co_return std::unexpected(refusal(
        start, PlanErrorKind::kPromptTooLong, fmt::format("The request is too long for the model's context ({} tokens, context {}).", count,
                                ctx_size)));
  }
  co_return counted;
}

void clear_token_cache(TokenCacheSlot& token_cache) {
  // Resetting under the lock makes the next count_prompt_tokens tokenize head and tail again.
  token_cache.with([](std::optional<prompt::PromptTokenCache>& entry) { entry.reset(); });
}

}  // namespace tessarin::runtime
