#include "runtime/completion_body.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "prompt/plan_schema.h"

namespace tessarin::runtime {

std::optional<std::string_view> choose_plan_schema(bool json_grammar, bool strict_schema) {
  if (!json_grammar) return std::nullopt;
  return strict_schema ? prompt::strict_plan_schema() : prompt::short_plan_schema();
}

std::string completion_body(const prompt::TokenList& prompt_tokens, std::optional<std::string_view> schema) {
  // A value tree writes its keys in ascending byte order, which is the order the server is sent.
  const nlohmann::json body = {{"cache_prompt", true},
                               {"n_predict", 512},
                               {"prompt", prompt_tokens},
                               {"stop", nlohmann::json::array({"<|eot_id|>"})},
                               {"stream", false},
                               {"temperature", 0.0}};
  std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (schema) {
    // The strict schema's key order steers the model's writing, so it goes out exactly as written.
    text.pop_back();
    text += R"(,"json_schema":)";
    text += trim_white_space(*schema);
    text += '}';
  }
  return text;
}

}  // namespace tessarin::runtime
