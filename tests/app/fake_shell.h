// A Shell for tests: records every call, from any thread, in order.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell.h"

namespace tessarin::testing {

// Implements Shell by appending each call to one list under one mutex. Tooltips are kept only
// while has_tray_ is set, either directly by a test or by a successful create_tray.
class FakeShell final : public app::Shell {
 public:
  // One recorded call. Only emit fills payload, while name holds the text that fits the call, for
  // example the exit code written in decimal.
  struct Call {
    std::string what;  // "show", "tooltip", "emit", "exit", "tray"
    std::string name;  // tooltip text, event name, exit code
    std::string payload;
  };

  // The autostart entry is built once with a fixed id, name and "--autostart" argument; a test may
  // pass another program path.
  explicit FakeShell(std::filesystem::path program = "/opt/tessarin/tessarin-desktop")
      : autostart_("app.tessarin.desktop", "Tessarin", std::move(program), {"--autostart"}) {}

  void show_main_window() override { record({"show", "", ""}); }
  // Returns false and records nothing while there is no tray, so a test can tell a dropped tooltip
  // from a set one.
  bool set_tray_tooltip(std::string text) override {
    std::lock_guard lock(mutex_);
    if (!has_tray_) return false;
    calls_.push_back({"tooltip", std::move(text), ""});
    return true;
  }
  void emit(std::string_view name, std::string payload_json) override {
    record({"emit", std::string(name), std::move(payload_json)});
  }
  void request_exit(int code) override { record({"exit", std::to_string(code), ""}); }
  const platform::XdgAutostart& start_with_os() override { return autostart_; }
  // While a failure is set by fail_tray_with, every call returns it and leaves no tray. Otherwise
  // the spec is recorded as "tray" with its tooltip and kept, and later tooltips are accepted.
  Result<void> create_tray(app::TraySpec spec) override {
    std::lock_guard lock(mutex_);
    if (tray_failure_) return fail(*tray_failure_);
    calls_.push_back({"tray", spec.tooltip, ""});
    tray_ = std::move(spec);
    has_tray_ = true;
    return {};
  }

  void set_has_tray(bool has_tray) {
    std::lock_guard lock(mutex_);
    has_tray_ = has_tray;
  }
  void fail_tray_with(std::string message) {
    std::lock_guard lock(mutex_);
    tray_failure_ = std::move(message);
  }
  // Returns a copy taken under the lock, so a test can inspect it while other threads go on
  // recording.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int count(std::string_view what) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    // The comparison adds 1 for each match and 0 otherwise.
    for (const auto& call : calls_) n += call.what == what;
    return n;
  }
  std::optional<app::TraySpec> tray() const {
    std::lock_guard lock(mutex_);
    return tray_;
  }

 private:
  void record(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  const platform::XdgAutostart autostart_;
  // mutable so that the const readers can lock it too.
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  bool has_tray_ = false;
  std::optional<std::string> tray_failure_;
  std::optional<app::TraySpec> tray_;
};

// Points XDG_CONFIG_HOME at a folder for the life of the object, and restores it after.
class ScopedConfigHome {
 public:
  explicit ScopedConfigHome(const std::filesystem::path& dir) {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  ~ScopedConfigHome() {
    if (old_) {
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }

 private:
  // Empty when XDG_CONFIG_HOME was unset at construction, in which case the destructor unsets it
  // instead of restoring a value.
  std::optional<std::string> old_;
};

}  // namespace tessarin::testing
