// Readable test failure output for statuses: each state prints as its JSON form.
#pragma once

#include <ostream>

#include <nlohmann/json.hpp>

#include "runtime/runtime_status.h"

namespace tessarin::runtime {

inline void PrintTo(const ServerStopped& s, std::ostream* out) { *out << runtime_status_json(s).dump(); }
inline void PrintTo(const ServerStarting& s, std::ostream* out) { *out << runtime_status_json(s).dump(); }
inline void PrintTo(const ServerReady& s, std::ostream* out) { *out << runtime_status_json(s).dump(); }
inline void PrintTo(const ServerError& s, std::ostream* out) { *out << runtime_status_json(s).dump(); }

}  // namespace tessarin::runtime
