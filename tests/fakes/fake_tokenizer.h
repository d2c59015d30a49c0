// The fake model server's tokenizer, shared with the tests that predict its answers: token values the way a
// Llama 3 vocabulary would give them for these tests. With special parsing the four chat markers are one
// token each; every other byte is one token with its own value.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarin::fakes {

inline nlohmann::json fake_tokenize(std::string_view text, bool add_special, bool parse_special) {
  static const std::vector<std::pair<std::string, int>> kMarkers = {{"<|begin_of_text|>", 128000},
                                                                    {"<|start_header_id|>", 128006},
                                                                    {"<|end_header_id|>", 128007},
                                                                    {"<|eot_id|>", 128009}};
  nlohmann::json tokens = nlohmann::json::array();
  if (add_special) tokens.push_back(128000);
  for (size_t i = 0; i < text.size();) {
    bool matched = false;
    for (const auto& [marker, id] : kMarkers) {
      if (parse_special && text.substr(i).starts_with(marker)) {
        tokens.push_back(id);
        i += marker.size();
        matched = true;
        break;
      }
    }
    if (!matched) tokens.push_back(static_cast<unsigned char>(text[i++]));
  }
  return tokens;
}

}  // namespace tessarin::fakes
