// The body of a /completion request: the prompt as tokens, greedy decoding, at most 512 new tokens, the
// chat's end marker as the stop word, and optionally a JSON Schema that the server holds the answer to.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "prompt/prompt_token_cache.h"

namespace tessarin::runtime {

// The schema a completion carries: none when the json_grammar setting is off; else the strict plan
// schema for a model that asks for it and the short {message, actions} schema for any other.
[[nodiscard]] std::optional<std::string_view> choose_plan_schema(bool json_grammar, bool strict_schema);

// {"cache_prompt":true,"n_predict":512,"prompt":[...],"stop":["<|eot_id|>"],"stream":false,
// "temperature":0.0}, compact, in this order; with a schema, ,"json_schema":<schema> is added last, the
// schema text spliced in as it is (only Unicode white space trimmed from its ends), never re-encoded.
[[nodiscard]] std::string completion_body(const prompt::TokenList& prompt_tokens,
                                          std::optional<std::string_view> schema);

}  // namespace tessarin::runtime
