/*
 * Turns an adapter profile or a user's adapter file into a ModelDescriptor, compares two
 * descriptors, and renders one as JSON. build_descriptor and custom_descriptor both take
 * adapter_file from the path through last_component_text, so the shown file name always matches
 * the path carried beside it. descriptors_differ uses same_path, so two spellings of one path do
 * not count as a change of model.
 */
#include "core/model_descriptor.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "base/utf8.h"
#include "models/model_files.h"

namespace tessarin::core {
namespace {

// The components that name something: "" (a trailing separator) and "." do not.
std::vector<std::filesystem::path> meaningful_components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> components;
  for (const auto& component : path) {
    // Iterating "a/b/" yields "a", "b" and an empty last element; skipping that and "." makes
    // "a/./b/" and "a/b" both give {"a", "b"}. ".." is kept, so "a/../b" stays distinct from "b".
    if (component.empty() || component == ".") continue;
    components.push_back(component);
  }
  return components;
}

}  // namespace

std::string_view model_source_name(ModelSource source) {
  switch (source) {
    case ModelSource::kBuiltIn:
      return "built-in";
    case ModelSource::kDownloaded:
      return "downloaded";
    case ModelSource::kSettings:
      return "settings";
    case ModelSource::kNone:
      break;
  }
  // kNone, and any value outside the enumerators, falls through to "none".
  return "none";
}

std::optional<std::string> last_component_text(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  // filename() of a path ending in a separator, such as "dir/", is empty, so that path gives no
  // name at all rather than an empty one.
  if (name.empty()) return std::nullopt;
  return lossy_utf8(name.native());
}

ModelDescriptor build_descriptor(const models::AdapterProfile& profile, ModelSource source,
                                 std::optional<std::filesystem::path> adapter_path,
                                 std::optional<std::string> adapter_sha256) {
  ModelDescriptor descriptor;
  descriptor.id = profile.id;
  descriptor.name = profile.name;
  descriptor.formal = profile.formal;
  descriptor.version = std::string(profile.version);
  descriptor.source = source;
  // Taken before adapter_path is moved into the descriptor below; doing it after the move would
  // read a moved-from path.
  if (adapter_path) descriptor.adapter_file = last_component_text(*adapter_path);
  descriptor.adapter_sha256 = std::move(adapter_sha256);
  descriptor.adapter_path = std::move(adapter_path);
  descriptor.strict_schema = profile.strict_schema;
  return descriptor;
}

ModelDescriptor custom_descriptor(const std::filesystem::path& adapter_path,
                                  std::optional<std::string> adapter_sha256, bool strict_schema) {
  ModelDescriptor descriptor;
  descriptor.id = "custom";
  descriptor.name = "Vexil (your adapter file)";
  descriptor.formal = "Llama-Vexil (custom adapter)";
  descriptor.source = ModelSource::kSettings;
  descriptor.adapter_file = last_component_text(adapter_path);
  descriptor.adapter_sha256 = std::move(adapter_sha256);
  descriptor.adapter_path = adapter_path;
  descriptor.strict_schema = strict_schema;
  return descriptor;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return meaningful_components(a) == meaningful_components(b);
}

bool descriptors_differ(const ModelDescriptor& a, const ModelDescriptor& b) {
  if (a.id != b.id || a.name != b.name || a.formal != b.formal || a.version != b.version) return true;
  if (a.source != b.source || a.adapter_file != b.adapter_file || a.adapter_sha256 != b.adapter_sha256) {
    return true;
  }
  // Presence is checked first so that the next test may dereference both sides: a reaches it
  // holding a path only when b holds one too.
  if (a.adapter_path.has_value() != b.adapter_path.has_value()) return true;
  if (a.adapter_path && !same_path(*a.adapter_path, *b.adapter_path)) return true;
  return a.strict_schema != b.strict_schema;
}

nlohmann::json model_descriptor_json(const ModelDescriptor& descriptor) {
  return {
      {"id", descriptor.id},
      {"name", descriptor.name},
      {"formal", descriptor.formal},
      {"version", models::json_text_or_null(descriptor.version)},
      {"source", model_source_name(descriptor.source)},
      {"adapter_file", models::json_text_or_null(descriptor.adapter_file)},
      {"adapter_sha256", models::json_text_or_null(descriptor.adapter_sha256)},
      {"grammar", descriptor.strict_schema ? "strict plan schema" : "plan schema {message, actions}"},
  };
}

}  // namespace tessarin::core
