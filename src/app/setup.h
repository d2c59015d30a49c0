// The start-up hook and the small callbacks through which the user reaches the window: the tray's menu
// items and a second launch. They work on the Shell interface alone, so the tests run them without a
// display.
//
// Threads: everything here runs on the main thread (the start-up hook blocks it while the Core is made).
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <filesystem>
#include <functional>
#include <memory>

#include "app/app_context.h"
#include "app/app_state.h"
#include "app/shell.h"
#include "base/error.h"

namespace tessarin::app {

struct SetupInputs {
  std::shared_ptr<Shell> shell;
  std::shared_ptr<AppState> state;
  boost::asio::any_io_executor executor;
  // The blocking pool: the Core's blocking_executor (core/core.h).
  boost::asio::any_io_executor blocking;
  const AppContext* context = nullptr;
  std::function<Result<std::filesystem::path>()> resolve_data_dir;
  std::function<Result<std::filesystem::path>()> resolve_resource_dir;
  // Starts the start-up task without waiting for it (spawn_startup_task in the program).
  std::function<void(std::shared_ptr<core::Core>)> start_startup_task;
};

// Resolves the data and resource folders, creates the Core (blocking until it exists) with the event sink
// over the shell, registers the Core and an idle Bench, aligns the start-with-OS registration with the
// settings, builds the tray icon and spawns the start-up task. Fails, for the program to stop, when a
// folder cannot be resolved, the context has no window icon ("window icon") or the tray cannot be built.
[[nodiscard]] Result<void> setup_app(const SetupInputs& inputs);

// Brings the registration in line with `start_with_os`: switches it on when wanted and it is off or its
// state cannot be read, off when it is on and not wanted, and otherwise leaves it. Every outcome is
// dropped: start-up goes on whatever happens.
void align_start_with_os(const platform::XdgAutostart& registration, bool start_with_os);

// The tray's menu: "open" shows the window, "quit" ends the program with exit code 0; other ids do nothing.
void on_tray_menu_item(Shell& shell, std::string_view item_id);

// A later launch of the program: the running one shows its window.
void on_second_instance(Shell& shell);

}  // namespace tessarin::app
