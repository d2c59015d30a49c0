/*
 * Builds the description of the measured app from a state snapshot, reading every value through
 * member() so that a missing member or a parent that is not an object gives null instead of
 * failing. Model files are kept only when marked verified, and the server build's tag comes from
 * runtime.json; any failure to read, parse or find it gives nothing.
 */
#include "bench/app_info.h"

#include "base/files.h"
#include "base/json_reader.h"
#include "core/model_descriptor.h"

namespace tessarin::bench {
namespace {

using nlohmann::json;

// The member `key` of `parent`, or null when `parent` is not an object or has no such member.
json member(const json& parent, const char* key) {
  if (!parent.is_object()) return nullptr;
  const auto found = parent.find(key);
  return found == parent.end() ? json(nullptr) : *found;
}

// Tokens the model may produce per answer, as the completion asks for them.
constexpr int kPredictedTokens = 512;

// The text always begins with the fixed greedy settings. A json_grammar that is exactly false wins
// over any grammar: {"json_grammar": false} with grammar "x" gives "... cache_prompt, no grammar".
// A missing json_grammar is null, not false, so the model's grammar string is used if it has one,
// and otherwise "plan schema".
std::string decoding(const json& settings, const json& active_model) {
  std::string text = "greedy (temperature 0), n_predict " + std::to_string(kPredictedTokens) + ", cache_prompt, ";
  const json grammar = member(active_model, "grammar");
  if (member(settings, "json_grammar") == json(false)) return text + "no grammar";
  if (grammar.is_string()) return text + grammar.get<std::string>();
  return text + "plan schema";
}

json adapter_name(const json& adapter_file) {
  if (!adapter_file.is_string()) return nullptr;
  // A path whose last component cannot be taken gives null, like a file name that is not a string.
  const auto name = core::last_component_text(adapter_file.get<std::string>());
  return name ? json(*name) : json(nullptr);
}

}  // namespace

std::optional<json> verified_model_entry(const json& entry) {
  // Only the boolean true passes: a missing "verified" member is null, and a number or string is
  // not equal to it.
  if (!entry.is_object() || member(entry, "verified") != json(true)) return std::nullopt;
  return json{{"file", member(entry, "file")}, {"id", member(entry, "id")}, {"size", member(entry, "size")}};
}

json bench_app_info(const json& snapshot, const std::optional<std::string>& llama_tag) {
  const json settings = member(snapshot, "settings");
  const json active = member(snapshot, "active_model");
  json files = json::array();
  // When "files" is missing or not an array, the list stays empty.
  if (const json listed = member(snapshot, "files"); listed.is_array()) {
    for (const json& entry : listed) {
      if (auto kept = verified_model_entry(entry)) files.push_back(std::move(*kept));
    }
  }
  // An nlohmann object keeps its keys sorted, so the output order does not follow the order
  // written here.
  return json{
      {"adapter", adapter_name(member(snapshot, "adapter_file"))},
      {"adapterSha256", member(active, "adapter_sha256")},
      {"adapterSource", member(snapshot, "adapter_source")},
      {"ctxSize", member(settings, "ctx_size")},
      {"decoding", decoding(settings, active)},
      {"files", std::move(files)},
      {"formalModel", member(active, "formal")},
      {"gpuLayers", member(settings, "gpu_layers")},
      {"jsonGrammar", member(settings, "json_grammar")},
      {"llamaCpp", llama_tag ? json(*llama_tag) : json(nullptr)},
      {"model", member(active, "name")},
      {"modelId", member(active, "id")},
      {"modelVersion", member(active, "version")},
      {"runtime", member(snapshot, "runtime")},
      {"runtimeChoice", member(settings, "runtime")},
      {"threads", member(settings, "threads")},
      {"version", member(snapshot, "version")},
  };
}

std::optional<std::string> read_llama_tag(const std::filesystem::path& llama_dir) {
  const auto text = read_whole_file(llama_dir / "runtime.json");
  if (!text) return std::nullopt;
  const auto parsed = read_json(*text);
  if (!parsed) return std::nullopt;
  const json tag = member(*parsed, "tag");
  // A runtime.json that is not an object also ends here, because member() gives null.
  if (!tag.is_string()) return std::nullopt;
  return tag.get<std::string>();
}

}  // namespace tessarin::bench
