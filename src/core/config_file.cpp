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

// One member of a record as found in a document: absent, or its value. Reads it into a field of the
// record, refusing a wrong type with "<record>.<field>: expected ...".
class Member {
 public:
  Member(const json* value, std::string_view record, std::string_view field)
      : value_(value), record_(record), field_(field) {}

  [[nodiscard]] const json* value() const { return value_; }

  [[nodiscard]] Error wrong_type(std::string_view expected) const {
    return Error{fmt::format("{}.{}: expected {}", record_, field_, expected)};
  }

  Result<void> text(std::string& out) const {
    if (!value_) return {};
    if (!value_->is_string()) return std::unexpected(wrong_type("a string"));
    out = value_->get<std::string>();
    return {};
  }

  Result<void> boolean(bool& out) const {
    if (!value_) return {};
    if (!value_->is_boolean()) return std::unexpected(wrong_type("true or false"));
    out = value_->get<bool>();
    return {};
  }

  // Whole numbers only: a fraction, an exponent or a sign makes the JSON number a float or signed.
  template <class Unsigned>
  Result<void> whole(Unsigned& out) const {
    if (!value_) return {};
    if (!value_->is_number_unsigned() || value_->get<uint64_t>() > std::numeric_limits<Unsigned>::max()) {
      return std::unexpected(
          wrong_type(fmt::format("a whole number from 0 to {}", std::numeric_limits<Unsigned>::max())));
    }
    out = static_cast<Unsigned>(value_->get<uint64_t>());
    return {};
  }

  // null and a missing member both leave the value absent.
  Result<void> optional_whole(std::optional<uint64_t>& out) const {
    if (!value_ || value_->is_null()) {
      out.reset();
      return {};
    }
    uint64_t value = 0;
    if (auto ok = whole(value); !ok) return ok;
    out = value;
    return {};
  }

  // The reader for the type of `out`.
  Result<void> read(std::string& out) const { return text(out); }
  Result<void> read(bool& out) const { return boolean(out); }
  Result<void> read(uint32_t& out) const { return whole(out); }
  Result<void> read(uint64_t& out) const { return whole(out); }
  Result<void> read(std::optional<uint64_t>& out) const { return optional_whole(out); }

 private:
  const json* value_;
  std::string_view record_;
  std::string_view field_;
};

// One field of a record: its name in the file, how it is read and how it is written. A record's table
// lists its fields in the file's order, which is also the order of the array form.
template <class Record>
struct Field {
  std::string_view name;
  Result<void> (*read)(const Member& member, Record& out);
  ordered_json (*write)(const Record& record);
  bool required = false;  // a missing member makes the record unusable
};

template <auto kMember>
struct MemberOf;
template <class Record, class Type, Type Record::*kMember>
struct MemberOf<kMember> {
  using RecordType = Record;
};
template <auto kMember>
using RecordOf = typename MemberOf<kMember>::RecordType;

ordered_json field_json(const std::optional<uint64_t>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}
template <class Value>
ordered_json field_json(const Value& value) {
  return ordered_json(value);
}

// A field read by Member::read for its type and written as its JSON value.
template <auto kMember>
constexpr Field<RecordOf<kMember>> member_field(std::string_view name, bool required = false) {
  return {name, [](const Member& m, RecordOf<kMember>& r) { return m.read(r.*kMember); },
          [](const RecordOf<kMember>& r) { return field_json(r.*kMember); }, required};
}

// A variant name as a string, or an object whose one member is a variant name with the value null.
Result<void> read_runtime(const Member& member, Settings& settings) {
  const json* value = member.value();
  if (!value) return {};
  std::optional<RuntimeChoice> choice;
  if (value->is_string()) {
    choice = runtime::runtime_choice_from_name(value->get_ref<const std::string&>());
  } else if (value->is_object() && value->size() == 1 && value->begin().value().is_null()) {
    choice = runtime::runtime_choice_from_name(value->begin().key());
  }
  if (!choice) return fail("settings.runtime: expected \"auto\", \"vulkan\" or \"cpu\"");
  settings.runtime = *choice;
  return {};
}

const Field<Settings> kSettingsFields[] = {
    member_field<&Settings::model>("model"),
    member_field<&Settings::manifest_url>("manifest_url"),
    member_field<&Settings::adapter_path>("adapter_path"),
    {"runtime", read_runtime, [](const Settings& s) { return ordered_json(runtime_choice_name(s.runtime)); }},
    member_field<&Settings::gpu_layers>("gpu_layers"),
    member_field<&Settings::threads>("threads"),
    member_field<&Settings::ctx_size>("ctx_size"),
    member_field<&Settings::json_grammar>("json_grammar"),
    member_field<&Settings::show_requests>("show_requests"),
    member_field<&Settings::start_minimized>("start_minimized"),
    member_field<&Settings::start_with_os>("start_with_os"),
};

const Field<PairedSite> kSiteFields[] = {
    member_field<&PairedSite::id>("id", true),
    member_field<&PairedSite::origin>("origin", true),
    member_field<&PairedSite::token_sha256>("token_sha256", true),
    member_field<&PairedSite::created_at>("created_at", true),
    member_field<&PairedSite::last_used>("last_used"),
};

// A record from an object of named members or an array of its values in field order: the required
// members first, then every field in table order.
template <class Record, size_t N>
Result<Record> read_record(const json& value, std::string_view name, const Field<Record> (&fields)[N]) {
  std::array<const json*, N> values{};
  if (value.is_object()) {
    for (size_t i = 0; i < N; ++i) {
      if (auto it = value.find(fields[i].name); it != value.end()) values[i] = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() > N) return fail(fmt::format("{}: {} values where {} fields exist", name, value.size(), N));
    for (size_t i = 0; i < value.size(); ++i) values[i] = &value[i];
  } else {
    return fail(fmt::format("{}: expected an object or an array", name));
  }
  for (size_t i = 0; i < N; ++i) {
    if (fields[i].required && !values[i]) return fail(fmt::format("{}: {} is missing", name, fields[i].name));
  }
  Record record;
  for (size_t i = 0; i < N; ++i) {
    if (auto read = fields[i].read(Member(values[i], name, fields[i].name), record); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  return record;
}

template <class Record, size_t N>
ordered_json write_record(const Record& record, const Field<Record> (&fields)[N]) {
  ordered_json out = ordered_json::object();
  for (const Field<Record>& field : fields) out[field.name] = field.write(record);
  return out;
}

Result<void> read_settings(const Member& member, Config& config) {
  if (!member.value()) return {};
  auto read = settings_from_json(*member.value());
  if (!read) return std::unexpected(read.error());
  config.settings = std::move(*read);
  return {};
}

Result<void> read_paired(const Member& member, Config& config) {
  const json* paired = member.value();
  if (!paired) return {};
  if (!paired->is_array()) return std::unexpected(member.wrong_type("an array"));
  for (const json& entry : *paired) {
    auto site = read_record(entry, "paired site", kSiteFields);
    if (!site) return std::unexpected(site.error());
    config.paired.push_back(std::move(*site));
  }
  return {};
}

ordered_json write_paired(const Config& config) {
  ordered_json paired = ordered_json::array();
  for (const PairedSite& site : config.paired) paired.push_back(write_record(site, kSiteFields));
  return paired;
}

const Field<Config> kConfigFields[] = {
    member_field<&Config::schema>("schema"),
    member_field<&Config::license_accepted>("license_accepted"),
    {"settings", read_settings, [](const Config& c) { return settings_to_json<ordered_json>(c.settings); }},
    {"paired", read_paired, write_paired},
    member_field<&Config::vulkan_failed>("vulkan_failed"),
};

}  // namespace

Result<Settings> settings_from_json(const json& value) { return read_record(value, "settings", kSettingsFields); }

template <class Json>
Json settings_to_json(const Settings& settings) {
  return Json(write_record(settings, kSettingsFields));
}
template json settings_to_json<json>(const Settings& settings);
template ordered_json settings_to_json<ordered_json>(const Settings& settings);

Result<Config> read_config(std::string_view bytes) {
  auto document = read_json(bytes, DuplicateKeys::kRefuse);
  if (!document) return std::unexpected(document.error());
  return read_record(*document, "config", kConfigFields);
}

std::string config_text(const Config& config) { return write_record(config, kConfigFields).dump(2); }

Result<void> save_config(const std::filesystem::path& path, const Config& config) {
  return save_config_text(path, config_text(config));
}

Result<void> save_config_text(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail_os(ec.value());
  }
  std::filesystem::path temporary = path;
  temporary.replace_extension("json.tmp");

  // Owner only: the file names the paired sites and the user's folders.
  auto replaced = replace_file(path, temporary, text,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (!replaced) return std::unexpected(std::move(replaced.error().error));
  return {};
}

}  // namespace tessarin::core
