// The Shell of the running program: the window "main" with its page, the tray icon, the start-with-OS
// registration and the main loop, all from the platform layer.
//
// Ownership: one DesktopShell, made by run() and kept until the process ends. The window and the tray
// belong to it and are touched on the main thread only; the Shell members carry other threads' calls
// there.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "app/app_context.h"
#include "app/command_table.h"
#include "app/shell.h"
#include "platform/main_window.h"
#include "platform/tray.h"

namespace tessarin::app {

class DesktopShell final : public Shell, public std::enable_shared_from_this<DesktopShell> {
 public:
  DesktopShell(const AppContext& context, std::unique_ptr<const platform::XdgAutostart> autostart,
               std::filesystem::path private_dir);

  // Creates the window, hidden, and starts loading the page; the page's calls go to `commands`.
  // Main thread only, after the start-up hook has registered the state the commands need.
  void open_window(const CommandTable& commands, PageCallContext call_context);
  // Removes the tray icon and the window. Main thread only, at exit.
  void close();

  void show_main_window() override;
  bool set_tray_tooltip(std::string text) override;
  void emit(std::string_view name, std::string payload_json) override;
  void request_exit(int code) override;
  const platform::XdgAutostart& start_with_os() override { return *autostart_; }
  Result<void> create_tray(TraySpec spec) override;

 private:
  // A call of one of the shell's own services from the page: checked against the page's permissions,
  // then carried out when it is one the page uses. Main thread only.
  void call_service(const platform::PageCall& call, platform::PageReply reply);

  const AppContext& context_;
  const std::unique_ptr<const platform::XdgAutostart> autostart_;
  const std::filesystem::path private_dir_;
  // Main thread only.
  std::unique_ptr<platform::MainWindow> window_;
  std::unique_ptr<platform::Tray> tray_;
  std::atomic<bool> has_tray_{false};
};

}  // namespace tessarin::app
