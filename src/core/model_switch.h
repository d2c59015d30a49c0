// The model switch: makes one of the built-in assistant models the selected one, saves that choice,
// restarts the model server when the model it runs would change, and tells the page and the tray.
//
// Thread-safety: a task on the async runtime. The caller holds the Core's model lock across the call,
// so a switch never overlaps a plan generation or another switch. Inside, Core locks are taken one at a
// time, except that the running-model lock is held while the settings' descriptor is worked out; no
// lock is held while the server restarts or an event is sent.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "models/adapters.h"
#include "runtime/server_control.h"

namespace tessarin::core {

struct Core;

// Selects `profile`. In order: saves the `model` setting when it names another id (a failed save is
// reported on standard error and the new id stays in memory); sends `changed` (always); when the server
// is not stopped (starting, ready and error count as running) and either the id changed or the running
// model differs from what the settings now ask for, restarts it through start_server, provided the
// licence is accepted and the base model is verified (else nothing is started); then, when the id
// changed, sends `model-switched` {"id", "name"}. Gives whether the id changed; never fails.
// Once begun it runs to its end: cancelling the caller changes nothing of it, and the caller's next
// await after it ends is where the cancellation shows. `options` shortens the restart's waits for tests.
// REQUIRES: the caller holds core->model_lock.
[[nodiscard]] boost::asio::awaitable<bool> apply_model_switch(std::shared_ptr<Core> core,
                                                              models::AdapterProfile profile,
                                                              runtime::ServerControlOptions options = {});

}  // namespace tessarin::core
