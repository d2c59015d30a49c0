/*
 * Builds the running program at start-up. It resolves the data and resource folders, creates the
 * Core (blocking until it exists), registers it and an idle Bench in the app state, and brings the
 * autostart registration in line with the settings. It then builds the tray and starts the
 * start-up task. The tray menu and second-launch callbacks only forward to the Shell.
 */
#include "app/setup.h"

#include "app/event_sink.h"
#include "app/core_tasks.h"
#include "core/model_selection.h"

namespace tessarin::app {

void align_start_with_os(const platform::XdgAutostart& registration, bool start_with_os) {
  const auto is_enabled = registration.is_enabled();
  // An unreadable state counts as off. For example, wanting start-with-OS when is_enabled()
  // returns no value still calls enable().
  if (start_with_os && (!is_enabled || !*is_enabled)) {
    (void)registration.enable();
  } else if (!start_with_os && is_enabled && *is_enabled) {
    (void)registration.disable();
  }
}

void on_tray_menu_item(Shell& shell, std::string_view item_id) {
  if (item_id == "open") shell.show_main_window();
  if (item_id == "quit") shell.request_exit(0);
}

void on_second_instance(Shell& shell) { shell.show_main_window(); }

Result<void> setup_app(const SetupInputs& inputs) {
  auto sink = make_event_sink(inputs.shell);
  auto data_dir = inputs.resolve_data_dir();
  // Setup stops before any Core is created when either folder cannot be resolved.
  if (!data_dir) return std::unexpected(data_dir.error());
  auto resource_dir = inputs.resolve_resource_dir();
  if (!resource_dir) return std::unexpected(resource_dir.error());

  core::CoreInputs core_inputs{.app_version = inputs.context->version,
                               .data_dir = *data_dir,
                               .llama_dir = *resource_dir / "llama",
                               .resource_dir = *resource_dir,
                               .events = std::move(sink),
                               .executor = inputs.executor,
                               .blocking = inputs.blocking};
  auto core = core::create_core_blocking(std::move(core_inputs));
  inputs.state->register_core(core);
  inputs.state->register_bench(std::make_shared<bench::Bench>());

  align_start_with_os(inputs.shell->start_with_os(), core::config_snapshot(*core).settings.start_with_os);

  // This check comes after the Core is registered, so a missing icon leaves the Core and Bench
  // registered in the state.
  if (!inputs.context->default_icon) return fail("window icon");
  TraySpec tray{.id = "main",
                .icon = *inputs.context->default_icon,
                .tooltip = tray_tooltip(core::selected_profile(*core).name),
                .items = {{"open", "Open Tessarin"}, {"quit", "Quit"}}};
  if (auto built = inputs.shell->create_tray(std::move(tray)); !built) return built;

  // The start-up task is started only after the tray exists, and setup returns without waiting for
  // it.
  inputs.start_startup_task(core);
  return {};
}

}  // namespace tessarin::app
