// The bodies of the page's commands, each with its parameters taken first (command_table.h). They run as
// command tasks on the async runtime and answer once.
#pragma once

#include "app/command_table.h"

namespace tessarin::app {

// The base model's licence text, as a JSON string. Takes nothing and never refuses.
boost::asio::awaitable<CommandAnswer> license_text(CommandRequest request);

// Shows the window unless the licence has been accepted and start_minimized is on. Answers null.
boost::asio::awaitable<CommandAnswer> ui_ready(CommandRequest request);

}  // namespace tessarin::app
