/*
 * Validates the JSON arguments of the link opener and the file-open dialog and turns them into
 * typed values. On bad input each fails with a message that names the service and the kind of
 * value found. member and kind_of let an absent key and a JSON null read alike, as "missing".
 */
#include "app/page_services.h"

#include <algorithm>
#include <cctype>

#include "app/page_permissions.h"

namespace tessarin::app {
namespace {

std::string kind_of(const nlohmann::json& value) { return value.is_null() ? "missing" : value.type_name(); }

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  // A static null, so the reference returned for an absent key stays valid after the call.
  static const nlohmann::json absent;
  const auto found = object.find(key);
  return found == object.end() ? absent : *found;
}

}  // namespace

Result<OpenUrlArgs> read_open_url_args(const nlohmann::json& args) {
  const std::string service(kOpenUrl);
  if (!args.is_object()) return fail(service + ": the arguments must be an object, got " + kind_of(args));
  const auto& url = member(args, "url");
  if (!url.is_string()) return fail(service + ": url must be a text, got " + kind_of(url));
  OpenUrlArgs result{.url = url.get<std::string>(), .program = std::nullopt};
  const auto& program = member(args, "with");
  // An absent or null "with" leaves program empty; any other value that is not text is refused.
  if (!program.is_null()) {
    if (!program.is_string()) return fail(service + ": with must be a text, got " + kind_of(program));
    result.program = program.get<std::string>();
  }
  return result;
}

Result<std::vector<platform::FileFilter>> read_dialog_args(const nlohmann::json& args) {
  const std::string service(kDialogOpen);
  std::vector<platform::FileFilter> filters;
  // Null arguments, or a null or absent "filters", give no filters at all rather than an error.
  if (args.is_null()) return filters;
  if (!args.is_object()) return fail(service + ": the arguments must be an object, got " + kind_of(args));
  const auto& list = member(args, "filters");
  if (list.is_null()) return filters;
  if (!list.is_array()) return fail(service + ": filters must be a list, got " + kind_of(list));
  for (const auto& entry : list) {
    // A non-object entry stands in for both name and extensions; it cannot be a text and a list at
    // once, so it is refused.
    const auto& name = entry.is_object() ? member(entry, "name") : entry;
    const auto& extensions = entry.is_object() ? member(entry, "extensions") : entry;
    if (!name.is_string() || !extensions.is_array()) {
      return fail(service + ": a filter must have a name and a list of extensions");
    }
    platform::FileFilter filter{.name = name.get<std::string>(), .patterns = {}};
    for (const auto& extension : extensions) {
      const std::string text = extension.is_string() ? extension.get<std::string>() : std::string();
      if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c); })) {
        return fail(service + ": an extension must be letters and digits, got " + extension.dump());
      }
      // Each letter becomes a bracket pair of both cases: "gguf" gives "*.[gG][gG][uU][fF]" and
      // "mp3" gives "*.[mM][pP]3".
      std::string pattern = "*.";
      for (const unsigned char c : text) {
        if (std::isalpha(c)) {
          pattern += '[';
          pattern += static_cast<char>(std::tolower(c));
          pattern += static_cast<char>(std::toupper(c));
          pattern += ']';
        } else {
          pattern += static_cast<char>(c);
        }
      }
      filter.patterns.push_back(std::move(pattern));
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace tessarin::app
