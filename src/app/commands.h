// The bodies of the page's commands, each with its parameters taken first (command_table.h). They run as
// command tasks on the async runtime and answer once.
#pragma once

#include <functional>

#include "app/command_table.h"

namespace tessarin::app {

// The base model's licence text, as a JSON string. Takes nothing and never refuses.
boost::asio::awaitable<CommandAnswer> license_text(CommandRequest request);

// Shows the window unless the licence has been accepted and start_minimized is on. Answers null.
boost::asio::awaitable<CommandAnswer> ui_ready(CommandRequest request);

// State, licence and settings.
// The state snapshot. Never refuses.
boost::asio::awaitable<CommandAnswer> get_state(CommandRequest request);
// Stores the acceptance time, sends `changed` and, with the base model verified, starts the model server.
// Answers null.
boost::asio::awaitable<CommandAnswer> accept_license(CommandRequest request);
// Stores the page's settings, normalised, keeping the model selected when it stores them; sends
// `changed`; switches the start-with-OS registration when that setting changed; reloads the model list
// when its address changed; starts the model server anew when a setting that shapes it changed (and it
// may start). Answers the snapshot, or "could not change start-up setting: <error>" when the
// registration could not be switched: the setting then keeps its earlier value, and the rest of the save
// (list reload, restart) still happens.
boost::asio::awaitable<CommandAnswer> save_settings(CommandRequest request);
// save_settings with `after_old_settings_read` run between its first read of the stored settings and its
// store, where another command's change can fall.
boost::asio::awaitable<CommandAnswer> save_settings_for_testing(CommandRequest request,
                                                                std::function<void()> after_old_settings_read);

// Models and files. `id` is a file id of the model list, or for switch_model a model id.
// Puts a "checking" slot in the download table and sets the download going; answers null at once.
// Refuses "no <id> in the manifest", "<name> is not released yet" or "already downloading".
boost::asio::awaitable<CommandAnswer> start_download(CommandRequest request);
// Raises the download's cancel flag, if it has a slot. Answers null.
boost::asio::awaitable<CommandAnswer> cancel_download(CommandRequest request);
// Cancels the file's download, stops the model server when the file serves it, deletes the file, its
// marker and its part file, drops its slot, sends `changed`, and after an adapter's deletion starts the
// model server again when it may start. Answers null.
boost::asio::awaitable<CommandAnswer> delete_model(CommandRequest request);
// Selects a built-in model under the model lock (restarting the server when its model would change) and
// sets the tray tooltip. Answers the snapshot, or refuses "unknown model <id>" or, during a benchmark
// run, "A benchmark is running. Stop it before switching models.".
boost::asio::awaitable<CommandAnswer> switch_model(CommandRequest request);
// Starts the model server anew and answers null once the start has been made; refuses "accept the
// license first" or "download the base model first".
boost::asio::awaitable<CommandAnswer> start_model(CommandRequest request);
// Stops the model server and waits for it. Answers null.
boost::asio::awaitable<CommandAnswer> stop_model(CommandRequest request);
// Loads the model list again (falling back to the built-in one with a note). Answers null.
boost::asio::awaitable<CommandAnswer> reload_manifest(CommandRequest request);

// Pairing and websites. None of them refuses; each sends `changed` and answers null.
// Opens pairing for ten minutes from now with a fresh code.
boost::asio::awaitable<CommandAnswer> open_pairing(CommandRequest request);
// Closes pairing; the code stays.
boost::asio::awaitable<CommandAnswer> close_pairing(CommandRequest request);
// Forgets every paired website with this `id` and saves config.json, also when none had it.
boost::asio::awaitable<CommandAnswer> revoke_site(CommandRequest request);

// The benchmark runner (bench/bench_run.h, bench/bench_status.h).
// The runner's status: availability, whether a run is active or asked to stop, its progress record and
// the log's path. Never refuses.
boost::asio::awaitable<CommandAnswer> bench_status(CommandRequest request);
// Starts a run and answers null once the runner runs, or refuses (a run is already active, no runner
// here, the model server not ready, no bridge port, the bench folder or run log unusable, Node.js not
// started).
boost::asio::awaitable<CommandAnswer> bench_start(CommandRequest request);
// Asks an active run to stop after its current task; refuses "could not ask the run to stop: <error>".
boost::asio::awaitable<CommandAnswer> bench_stop(CommandRequest request);
// Kills an active run with whatever it started. Answers null.
boost::asio::awaitable<CommandAnswer> bench_kill(CommandRequest request);

}  // namespace tessarin::app
