#include "bridge/status.h"

#include <array>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/core.h"
#include "core/model_selection.h"
#include "core/request_recorder.h"
#include "core/state_snapshot.h"
#include "runtime/runtime_status.h"

namespace tessarin::bridge {
namespace {

using json = nlohmann::json;

constexpr std::array<const char*, 6> kModelKeys = {"id", "name", "formal", "version", "installed", "selected"};

// A model list entry with only the keys a website needs; a key the entry lacks, or an entry that is
// not an object, gives null.
json public_model_entry(const json& entry) {
  json out = json::object();
  for (const char* key : kModelKeys) {
    const auto found = entry.is_object() ? entry.find(key) : entry.end();
    out[key] = entry.is_object() && found != entry.end() ? *found : json(nullptr);
  }
  return out;
}

}  // namespace

boost::asio::awaitable<Reply> handle_status(BridgeState state, Request request) {
  core::Core& core = *state.core;
  // An unreadable Origin counts as none, as in the guard, which then leaves the record to us.
  if (!readable_header(request.origin)) core::record_request(core, core::kNoOrigin, "/v1/status", 200, 0);
  auto lookup = core::active_model_descriptor_off_thread(state.core, state.blocking);
  const core::ModelDescriptor active = co_await std::move(lookup);
  json models = json::array();
  for (const json& entry : core::model_list_json(core, core::selected_profile(core))) {
    models.push_back(public_model_entry(entry));
  }
  const runtime::RuntimeStatus status = core::read_runtime_status(core);
  const auto* ready = std::get_if<runtime::ServerReady>(&status);

  json out = json::object();
  out["app"] = kAppName;
  out["version"] = core.app_version;
  out["model"] = active.name;
  out["formal_model"] = active.formal;
  out["model_id"] = active.id;
  out["model_version"] = active.version ? json(*active.version) : json(nullptr);
  out["adapter_sha256"] = active.adapter_sha256 ? json(*active.adapter_sha256) : json(nullptr);
  out["ready"] = ready != nullptr;
  out["adapter"] = ready != nullptr && ready->lora;
  out["models"] = std::move(models);
  out["features"] = core::features_json();
  co_return json_reply(200, out.dump());
}

}  // namespace tessarin::bridge
