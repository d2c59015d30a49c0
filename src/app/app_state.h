// The shared state that commands receive as their state parameters, registered by the start-up hook:
// the Core, then the Bench. Thread-safe: each slot is read and written under its own lock; a slot is
// empty until its value is registered and is never emptied.
#pragma once

#include <memory>

#include "base/async/locked.h"
#include "bench/bench.h"
#include "core/core.h"

namespace tessarin::app {

class AppState {
 public:
  void register_core(std::shared_ptr<core::Core> core) {
    core_.with([&](auto& slot) { slot = std::move(core); });
  }
  void register_bench(std::shared_ptr<bench::Bench> bench) {
    bench_.with([&](auto& slot) { slot = std::move(bench); });
  }
  // A new reference, or nullptr while not registered.
  [[nodiscard]] std::shared_ptr<core::Core> core() const {
    return core_.with([](const auto& slot) { return slot; });
  }
  [[nodiscard]] std::shared_ptr<bench::Bench> bench() const {
    return bench_.with([](const auto& slot) { return slot; });
  }

 private:
  Locked<std::shared_ptr<core::Core>> core_;
  Locked<std::shared_ptr<bench::Bench>> bench_;
};

}  // namespace tessarin::app
