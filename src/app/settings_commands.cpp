// get_state, accept_license and save_settings.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <limits>
#include <string>
#include <string_view>

#include "app/command_support.h"
#include "app/commands.h"
#include "base/ascii.h"
#include "base/clock.h"
#include "base/utf8.h"
#include "core/base_model.h"
#include "core/model_list.h"
#include "core/request_recorder.h"
#include "core/state_snapshot.h"
#include "models/adapters.h"

namespace tessarin::app {
namespace {

constexpr uint32_t kMaxThreads = 256;
constexpr uint32_t kMinContext = 1'024;
constexpr uint32_t kMaxContext = 32'768;

// Digits with at most one leading "+", at most 4294967295.
bool is_layer_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<uint32_t>::max()) return false;
  }
  return true;
}

std::string stored_gpu_layers(std::string_view given) {
  std::string text = ascii_lower(trim_white_space(given));
  if (text.empty() || text == "auto" || text == "all" || is_layer_count(text)) return text;
  return "";
}

// The model id as stored: trimmed, and the default model when it names no built-in one.
std::string stored_model(std::string_view model) {
  const std::string_view id = trim_white_space(model);
  return models::adapter_by_id(id) != nullptr ? std::string(id) : std::string(models::adapter_profiles()[0].id);
}

// The page's settings as they are stored, all but `model`, which a save never takes from the page.
core::Settings stored_settings(const core::Settings& given) {
  core::Settings settings = given;
  settings.manifest_url = std::string(trim_white_space(given.manifest_url));
  settings.adapter_path = std::string(trim_white_space(given.adapter_path));
  settings.gpu_layers = stored_gpu_layers(given.gpu_layers);
  settings.threads = std::min(given.threads, kMaxThreads);
  settings.ctx_size = std::clamp(given.ctx_size, kMinContext, kMaxContext);
  return settings;
}

// Only these settings shape the running model server.
bool needs_restart(const core::Settings& before, const core::Settings& after) {
  return before.adapter_path != after.adapter_path || before.runtime != after.runtime ||
         before.gpu_layers != after.gpu_layers || before.threads != after.threads ||
         before.ctx_size != after.ctx_size;
}

}  // namespace

asio::awaitable<CommandAnswer> get_state(CommandRequest request) {
  auto core = take_core(request);
  if (!core) co_return std::unexpected(core.error());
  co_return core::state_snapshot(**core);
}

asio::awaitable<CommandAnswer> accept_license(CommandRequest request) {
  auto taken = take_core(request);
  if (!taken) co_return std::unexpected(taken.error());
  std::shared_ptr<core::Core> core = std::move(*taken);
  const uint64_t now = now_secs();
  core::update_config(*core, [&](core::Config& config) { config.license_accepted = now; });
  core::emit(*core, core::Event::kChanged);
  if (core::may_start_server(*core)) {
    auto start = start_model_server(core);
    co_await std::move(start);
  }
  co_return nullptr;
}

asio::awaitable<CommandAnswer> save_settings_for_testing(CommandRequest request,
                                                         std::function<void()> after_old_settings_read) {
  auto taken = take_core(request);
  if (!taken) co_return std::unexpected(taken.error());
  auto given = take_settings_arg(request);
  if (!given) co_return std::unexpected(given.error());
  std::shared_ptr<core::Core> core = std::move(*taken);

  const core::Settings old = core::config_snapshot(*core).settings;
  if (after_old_settings_read) after_old_settings_read();
  core::Settings wanted = stored_settings(*given);
  const bool restart = needs_restart(old, wanted);

  // The model comes from the settings stored now, not from the copy above: a switch that completed in
  // between must not be undone on disk while the server runs the model it chose.
  const core::Settings stored = core::update_config(*core, [&](core::Config& config) {
    wanted.model = stored_model(config.settings.model);
    if (wanted.runtime != config.settings.runtime) config.vulkan_failed = false;
    config.settings = wanted;
    return config.settings;
  });

  if (!core::config_snapshot(*core).settings.show_requests) core::drop_request_texts(*core);
  core::emit(*core, core::Event::kChanged);

  std::optional<Error> registration_failure;
  if (stored.start_with_os != old.start_with_os) {
    const auto& registration = request.shell->start_with_os();
    auto switched = stored.start_with_os ? registration.enable() : registration.disable();
    if (!switched) {
      // The registration did not change, so neither may the stored wish: a stored value equal to the new
      // one would make the next save see no difference and never try again. Only this field goes back.
      registration_failure = switched.error();
      core::update_config(*core, [&](core::Config& config) { config.settings.start_with_os = old.start_with_os; });
      core::emit(*core, core::Event::kChanged);
    }
  }

  if (old.manifest_url != stored.manifest_url) {
    auto reload = core::reload_model_list(core, request.blocking);
    co_await std::move(reload);
  }
  if (restart && core::may_start_server(*core)) {
    auto start = start_model_server(core);
    co_await std::move(start);
  }

  if (registration_failure) co_return fail("could not change start-up setting: " + registration_failure->message);
  co_return core::state_snapshot(*core);
}

asio::awaitable<CommandAnswer> save_settings(CommandRequest request) {
  return save_settings_for_testing(std::move(request), {});
}

}  // namespace tessarin::app
