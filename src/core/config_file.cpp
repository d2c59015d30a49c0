#include "core/config_file.h"

#include <array>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <span>

#include "base/files.h"
#include "base/json_reader.h"

namespace tessarin::core {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The members of one record, looked up by field index whichever of the two forms it came in.
class Record {
 public:
  static Result<Record> of(const json& value, std::string_view name, std::span<const std::string_view> fields) {
    Record record(name);
    record.values_.resize(fields.size(), nullptr);
    if (value.is_object()) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (auto it = value.find(fields[i]); it != value.end()) record.values_[i] = &*it;
      }
    } else if (value.is_array()) {
      if (value.size() > fields.size()) {
        return fail(fmt::format("{}: {} values where {} fields exist", name, value.size(), fields.size()));
      }
      for (size_t i = 0; i < value.size(); ++i) record.values_[i] = &value[i];
    } else {
      return fail(fmt::format("{}: expected an object or an array", name));
    }
    record.fields_ = fields;
    return record;
  }

  const json* operator[](size_t i) const { return values_[i]; }

  Error wrong_type(size_t i, std::string_view expected) const {
    return Error{fmt::format("{}.{}: expected {}", name_, fields_[i], expected)};
  }

  Result<void> text(size_t i, std::string& out) const {
    if (!values_[i]) return {};
    if (!values_[i]->is_string()) return std::unexpected(wrong_type(i, "a string"));
    out = values_[i]->get<std::string>();
    return {};
  }

  Result<void> boolean(size_t i, bool& out) const {
    if (!values_[i]) return {};
    if (!values_[i]->is_boolean()) return std::unexpected(wrong_type(i, "true or false"));
    out = values_[i]->get<bool>();
    return {};
  }

  // Whole numbers only: a fraction, an exponent or a sign makes the JSON number a float or signed.
  template <class Unsigned>
  Result<void> whole(size_t i, Unsigned& out) const {
    if (!values_[i]) return {};
    const json& v = *values_[i];
    if (!v.is_number_unsigned() || v.get<uint64_t>() > std::numeric_limits<Unsigned>::max()) {
      return std::unexpected(
          wrong_type(i, fmt::format("a whole number from 0 to {}", std::numeric_limits<Unsigned>::max())));
    }
    out = static_cast<Unsigned>(v.get<uint64_t>());
    return {};
  }

  // null and a missing member both leave the value absent.
  Result<void> optional_whole(size_t i, std::optional<uint64_t>& out) const {
    if (!values_[i] || values_[i]->is_null()) {
      out.reset();
      return {};
    }
    uint64_t value = 0;
    if (auto ok = whole(i, value); !ok) return ok;
    out = value;
    return {};
  }

 private:
  explicit Record(std::string_view name) : name_(name) {}
  std::string_view name_;
  std::span<const std::string_view> fields_;
  std::vector<const json*> values_;
};

#define TRY(expr)                               \
  do {                                          \
    if (auto ok_ = (expr); !ok_) return std::unexpected(ok_.error()); \
  } while (false)

constexpr std::array<std::string_view, 11> kSettingsFields = {
    "model", "manifest_url", "adapter_path", "runtime", "gpu_layers", "threads",
    "ctx_size", "json_grammar", "show_requests", "start_minimized", "start_with_os"};
constexpr std::array<std::string_view, 5> kSiteFields = {"id", "origin", "token_sha256", "created_at",
                                                         "last_used"};
constexpr std::array<std::string_view, 5> kConfigFields = {"schema", "license_accepted", "settings", "paired",
                                                           "vulkan_failed"};

// A variant name as a string, or an object whose one member is a variant name with the value null.
Result<RuntimeChoice> read_runtime(const json& value) {
  std::optional<RuntimeChoice> choice;
  if (value.is_string()) {
    choice = runtime::runtime_choice_from_name(value.get_ref<const std::string&>());
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    choice = runtime::runtime_choice_from_name(value.begin().key());
  }
  if (!choice) return fail("settings.runtime: expected \"auto\", \"vulkan\" or \"cpu\"");
  return *choice;
}

Result<PairedSite> read_site(const json& value) {
  auto record = Record::of(value, "paired site", kSiteFields);
  if (!record) return std::unexpected(record.error());
  for (size_t i = 0; i < 4; ++i) {
    if (!(*record)[i]) return fail(fmt::format("paired site: {} is missing", kSiteFields[i]));
  }
  PairedSite site;
  TRY(record->text(0, site.id));
  TRY(record->text(1, site.origin));
  TRY(record->text(2, site.token_sha256));
  TRY(record->whole(3, site.created_at));
  TRY(record->optional_whole(4, site.last_used));
  return site;
}

Result<Config> config_from_json(const json& value) {
  auto record = Record::of(value, "config", kConfigFields);
  if (!record) return std::unexpected(record.error());
  Config config;
  TRY(record->whole(0, config.schema));
  TRY(record->optional_whole(1, config.license_accepted));
  if (const json* settings = (*record)[2]) {
    auto read = settings_from_json(*settings);
    if (!read) return std::unexpected(read.error());
    config.settings = std::move(*read);
  }
  if (const json* paired = (*record)[3]) {
    if (!paired->is_array()) return std::unexpected(record->wrong_type(3, "an array"));
    for (const json& entry : *paired) {
      auto site = read_site(entry);
      if (!site) return std::unexpected(site.error());
      config.paired.push_back(std::move(*site));
    }
  }
  TRY(record->boolean(4, config.vulkan_failed));
  return config;
}

ordered_json optional_json(const std::optional<uint64_t>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json config_to_json(const Config& config) {
  ordered_json paired = ordered_json::array();
  for (const PairedSite& site : config.paired) {
    ordered_json entry = ordered_json::object();
    entry["id"] = site.id;
    entry["origin"] = site.origin;
    entry["token_sha256"] = site.token_sha256;
    entry["created_at"] = site.created_at;
    entry["last_used"] = optional_json(site.last_used);
    paired.push_back(std::move(entry));
  }
  ordered_json out = ordered_json::object();
  out["schema"] = config.schema;
  out["license_accepted"] = optional_json(config.license_accepted);
  out["settings"] = settings_to_json<ordered_json>(config.settings);
  out["paired"] = std::move(paired);
  out["vulkan_failed"] = config.vulkan_failed;
  return out;
}

}  // namespace

Result<Settings> settings_from_json(const json& value) {
  auto record = Record::of(value, "settings", kSettingsFields);
  if (!record) return std::unexpected(record.error());
  Settings settings;
  TRY(record->text(0, settings.model));
  TRY(record->text(1, settings.manifest_url));
  TRY(record->text(2, settings.adapter_path));
  if (const json* runtime = (*record)[3]) {
    auto choice = read_runtime(*runtime);
    if (!choice) return std::unexpected(choice.error());
    settings.runtime = *choice;
  }
  TRY(record->text(4, settings.gpu_layers));
  TRY(record->whole(5, settings.threads));
  TRY(record->whole(6, settings.ctx_size));
  TRY(record->boolean(7, settings.json_grammar));
  TRY(record->boolean(8, settings.show_requests));
  TRY(record->boolean(9, settings.start_minimized));
  TRY(record->boolean(10, settings.start_with_os));
  return settings;
}

Result<Config> read_config(std::string_view bytes) {
  auto document = read_json(bytes, DuplicateKeys::kRefuse);
  if (!document) return std::unexpected(document.error());
  return config_from_json(*document);
}

std::string config_text(const Config& config) { return config_to_json(config).dump(2); }

Result<void> save_config(const std::filesystem::path& path, const Config& config) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail_os(ec.value());
  }
  std::filesystem::path temporary = path;
  temporary.replace_extension("json.tmp");

  // Owner only: the file names the paired sites and the user's folders.
  auto replaced = replace_file(path, temporary, config_text(config),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (!replaced) return std::unexpected(std::move(replaced.error().error));
  return {};
}

}  // namespace tessarin::core
