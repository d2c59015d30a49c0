#include "runtime/generate_plan.h"

#include "base/json_reader.h"
#include "models/http_status.h"
#include "runtime/answer_repair.h"
#include "runtime/completion_body.h"
#include "runtime/server_http.h"

namespace tessarin::runtime {
namespace {

using json = nlohmann::json;

// The text at /error/message of a failed answer's body, or empty.
std::string server_error_message(const json& body) {
  const json::json_pointer pointer("/error/message");
  if (!body.contains(pointer)) return {};
  const json& message = body.at(pointer);
  return message.is_string() ? message.get<std::string>() : std::string();
}

PlanError server_failure(MonoTime start, std::string message) {
  return PlanError{PlanErrorKind::kServerFailed, std::move(message), std::nullopt, elapsed_ms(start)};
}

}  // namespace

boost::asio::awaitable<std::expected<Plan, PlanError>> generate_plan(MonoTime start, PlanContext context,
                                                                     const ModelServer& server,
                                                                     prompt::PlanRequest request,
                                                                     ActiveModelFn active_model,
                                                                     ServerTimeouts timeouts) {
  // Made before the co_await [gcc12-coroutines].
  auto counting = count_prompt_tokens(start, context, server, std::move(request), timeouts);
  std::expected<CountedPrompt, PlanError> counted = co_await std::move(counting);
  if (!counted) co_return std::unexpected(std::move(counted.error()));

  ActiveModel model = active_model();
  const bool json_grammar = context.settings().json_grammar;
  std::string body = completion_body(counted->tokens, choose_plan_schema(json_grammar, model.strict_schema));

  const Result<ServerAnswer> answer =
      co_await post_to_server(*server.connections, counted->endpoint, "/completion", std::move(body),
                              timeouts.completion);
  if (!answer) co_return std::unexpected(server_failure(start, answer.error().message));

  // Read before the status is looked at: a failed answer's body says why. A body that is not JSON, or
  // that broke off, counts as null.
  json parsed = nullptr;
  if (!answer->body_error) {
    // The server echoes its settings, the schema's grammar included, in some 130 kB that nothing here
    // reads: following them to their end costs a tenth of reading them into a tree.
    if (Result<json> value = read_json_ignoring(answer->body, {"generation_settings"})) parsed = std::move(*value);
  }
  if (answer->status < 200 || answer->status > 299) {
    co_return std::unexpected(server_failure(start, "llama-server error: HTTP " +
                                                        models::http_status_text(answer->status) + " " +
                                                        server_error_message(parsed)));
  }
  co_return plan_from_answer(read_completion_answer(parsed), std::move(model.descriptor), start);
}

}  // namespace tessarin::runtime
