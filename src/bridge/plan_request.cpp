/*
 * Validates a plan request body. first_fault checks the fields in a fixed order and returns the
 * first message. validate_plan_request copies the six known keys into a new object, and
 * take_model_field takes the model out of that copy. Lengths count characters through char_count,
 * not bytes. A null counts as absent for every optional field.
 */
#include "bridge/plan_request.h"

#include <fmt/format.h>
#include <string_view>

#include "base/utf8.h"
#include "models/adapters.h"

namespace tessarin::bridge {
namespace {

// All these limits count characters.
constexpr size_t kMaxRequestChars = 600;
constexpr size_t kMaxCodeChars = 8000;
constexpr size_t kMaxFiles = 200;
constexpr size_t kMaxFileNameChars = 300;
constexpr size_t kShownModelChars = 40;

// Only a string naming a known adapter passes; a number or an object is an unknown model.
bool is_known_model(const nlohmann::json& model) {
  return model.is_string() && models::adapter_by_id(model.get_ref<const std::string&>()) != nullptr;
}

size_t chars_of(const nlohmann::json& text) { return char_count(text.get_ref<const std::string&>()); }

// Any number passes, negative or fractional alike; the order of from and to is not checked.
bool absent_null_or_number(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() || it->is_number();
}

std::optional<std::string> first_fault(const nlohmann::json& body) {
  if (!body.is_object()) return "the body must be a JSON object";

  const auto request = body.find("request");
  if (request == body.end() || !request->is_string()) return "request (string) is required";
  // A request of only white space is refused before its length is checked.
  if (trim_white_space(request->get_ref<const std::string&>()).empty()) return "request is empty";
  if (chars_of(*request) > kMaxRequestChars) {
    return fmt::format("request is longer than {} characters", kMaxRequestChars);
  }

  if (const auto code = body.find("code"); code != body.end() && !code->is_null()) {
    if (!code->is_string()) return "code must be a string";
    if (chars_of(*code) > kMaxCodeChars) return fmt::format("code is longer than {} characters", kMaxCodeChars);
  }

  if (const auto selection = body.find("selection"); selection != body.end() && !selection->is_null()) {
    if (!selection->is_object()) return "selection must be {from, to} or null";
    for (const char* key : {"from", "to"}) {
      if (!absent_null_or_number(*selection, key)) return fmt::format("selection.{} must be a number", key);
    }
  }

  if (const auto line = body.find("cursorLine"); line != body.end() && !line->is_null() && !line->is_number()) {
    return "cursorLine must be a number or null";
  }

  if (const auto files = body.find("files"); files != body.end() && !files->is_null()) {
    if (!files->is_array()) return "files must be an array of strings";
    // The count is checked before any element is scanned; the message's 200 and 300 are written
    // out and match kMaxFiles and kMaxFileNameChars.
    if (files->size() > kMaxFiles || files_invalid(*files)) {
      return "files must be at most 200 strings of at most 300 characters";
    }
  }

  if (const auto model = body.find("model"); model != body.end() && !model->is_null() && !is_known_model(*model)) {
    // The offending value is shown as JSON text cut to 40 characters, with invalid UTF-8 replaced
    // so the dump cannot throw.
    const std::string shown = truncate_chars(model->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                             kShownModelChars);
    return fmt::format("unknown model {}: use \"vexil-1.1\" or \"vexil-1.0\"", shown);
  }
  return std::nullopt;
}

}  // namespace

// True when any element is not a string or is longer than 300 characters; an empty array gives
// false.
bool files_invalid(const nlohmann::json& files) {
  return std::ranges::any_of(files, [](const nlohmann::json& name) {
    return !name.is_string() || chars_of(name) > kMaxFileNameChars;
  });
}

std::expected<nlohmann::json, std::string> validate_plan_request(const nlohmann::json& body) {
  if (auto fault = first_fault(body)) return std::unexpected(std::move(*fault));
  // Keys outside the six are dropped; a key that was present keeps its value, null included.
  nlohmann::json reduced = nlohmann::json::object();
  for (const char* key : {"request", "code", "selection", "cursorLine", "files", "model"}) {
    if (const auto it = body.find(key); it != body.end()) reduced[key] = *it;
  }
  return reduced;
}

std::optional<std::string> take_model_field(nlohmann::json& request) {
  const auto it = request.find("model");
  if (it == request.end()) return std::nullopt;
  std::optional<std::string> model;
  // A null model is erased and gives nothing; after validation only a string or null can be here.
  if (it->is_string()) model = it->get<std::string>();
  request.erase(it);
  return model;
}

}  // namespace tessarin::bridge
