// The token lists of the prompt's fixed head and tail, kept for one launch of the model server so that a
// plan request normally needs one tokenize call (for its own user text). The Core holds at most one entry
// behind its own lock; plan generation alone fills it, and a server start clears it.
// A plain value: copied freely.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace tessarin::prompt {

// Token values exactly as the model server's /tokenize gave them (normally integers); they go back to
// the server unchanged.
using TokenList = nlohmann::json::array_t;

struct PromptTokenCache {
  TokenList head_tokens;
  uint64_t generation = 0;  // the launch (ServerEndpoint::generation) whose server produced both lists
  TokenList tail_tokens;
};

}  // namespace tessarin::prompt
