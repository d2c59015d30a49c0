// A thread with a stack size of our choosing (std::thread cannot set one), for work that needs more
// stack than a default thread may have.
#pragma once

#include <cstddef>
#include <functional>

#include "base/error.h"

namespace tessarin::platform {

// Runs fn on a new thread named `name` (at most 15 characters are kept) with a stack of `stack_bytes`,
// and waits until it returns. Fails, without running fn, when the thread cannot be started; the error is
// the OS's. fn must not throw (the caller catches what it needs to inside fn).
[[nodiscard]] Result<void> run_on_own_thread(std::size_t stack_bytes, const char* name,
                                             const std::function<void()>& fn);

}  // namespace tessarin::platform
