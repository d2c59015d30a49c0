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

}  // namespace tessarin::app
