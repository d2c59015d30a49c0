#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

#include "app/app.h"
#include "app/app_context.h"
#include "app/command_table.h"
#include "app/desktop_shell.h"
#include "app/core_tasks.h"
#include "app/setup.h"
#include "base/async/runtime.h"
#include "base/stderr_line.h"
#include "platform/child_groups.h"
#include "platform/folders.h"
#include "platform/main_loop.h"
#include "platform/own_thread.h"
#include "platform/single_instance.h"

namespace tessarin::app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Other threads may be running: the process ends without running destructors.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void fatal(const std::string& message) {
  write_stderr_line("tessarin-desktop: " + message);
  end_process(101);
}

AppContext build_context_on_own_thread() {
  std::optional<AppContext> context;
  auto started = platform::run_on_own_thread(kContextStackBytes, "tess-appcontext", [&context] {
    try {
      context = build_app_context(page_assets());
    } catch (const std::exception& error) {
      write_stderr_line(std::string("creating the application context panicked: ") + error.what());
      end_process(101);
    } catch (...) {
      write_stderr_line("creating the application context panicked");
      end_process(101);
    }
  });
  if (!started) fatal("unable to create thread with 8MiB stack: " + started.error().message);
  return std::move(*context);
}

asio::awaitable<void> shutdown_on_exit(std::shared_ptr<core::Core> core) {
  co_await stop_model_server(std::move(core));
}

}  // namespace

int run(int /*argc*/, char** /*argv*/) {
  // A later launch hands over to the running instance before it makes anything of its own.
  auto instance = platform::acquire_single_instance(kIdentifier);
  if (!instance) fatal("error while building the Tessarin app: " + instance.error().message);
  if (std::holds_alternative<platform::HandedOver>(*instance)) end_process(0);
  auto primary = std::move(std::get<0>(*instance));

  auto program = platform::program_file();
  if (!program) fatal("error while building the Tessarin app: " + program.error().message);
  auto autostart = std::make_unique<const platform::XdgAutostart>(std::string(kIdentifier), std::string(kProductName),
                                                                *program, std::vector<std::string>{"--autostart"});

  // Read from every thread until the process ends, so it is never destroyed.
  static const AppContext context = build_context_on_own_thread();

  if (!platform::init_gui()) fatal("error while building the Tessarin app: cannot open the display");
  auto private_dir = platform::private_runtime_dir(kIdentifier);
  if (!private_dir) fatal("error while building the Tessarin app: " + private_dir.error().message);

  // The runtime and the shell live until the process ends.
  auto* runtime = new Runtime();
  auto shell = std::make_shared<DesktopShell>(context, std::move(autostart), *private_dir);
  auto state = std::make_shared<AppState>();

  platform::watch_readable(primary->listen_fd(), [primary = primary.get(), shell] {
    if (primary->accept_launches() > 0) on_second_instance(*shell);
  });
  platform::on_termination_signals([shell] { shell->request_exit(0); });

  // The window and its page come after the start-up hook, so the page's first commands find the Core.
  platform::post_to_main([runtime, shell, state] {
    SetupInputs inputs{.shell = shell,
                       .state = state,
                       .executor = runtime->executor(),
                       .blocking = runtime->blocking_executor(),
                       .context = &context,
                       .resolve_data_dir = [] { return platform::user_data_dir(kIdentifier); },
                       .resolve_resource_dir = [] { return platform::program_dir(); },
                       .start_startup_task =
                           // The start-up task serves the bridge on the bridge's own thread.
                           [runtime](std::shared_ptr<core::Core> core) {
                             spawn_startup_task(runtime->single_thread_executor(), runtime->blocking_executor(),
                                                std::move(core));
                           }};
    if (auto ready = setup_app(inputs); !ready) {
      fatal("Failed to setup app: error encountered during setup hook: " + ready.error().message);
    }
    shell->open_window(program_commands(),
                       PageCallContext{runtime->executor(), shell, state, runtime->blocking_executor()});
  });

  const int code = platform::run_main_loop();

  if (auto core = state->core()) {
    block_on(runtime->executor(), shutdown_on_exit(core));
    core->config_writer->finish();  // a save still waiting must reach the disk before the process ends
  }
  shell->close();
  platform::kill_child_groups();
  end_process(code);
}

}  // namespace tessarin::app
