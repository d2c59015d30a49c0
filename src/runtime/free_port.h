// A free TCP port on the loopback interface for the model server. Thread-safe.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace tessarin::runtime {

// Binds a listener to 127.0.0.1 port 0 (backlog 128), reads the port the system chose and closes the
// listener again. The port is free now; another program could still take it before the server binds
// it, in which case that launch fails like any other. On failure: the OS error text.
[[nodiscard]] Result<uint16_t> find_free_loopback_port();

}  // namespace tessarin::runtime
