// The page's commands: a table from command name to handler, and the one entry through which the web
// view hands over every call of the page. Matching and spawning happen on the calling thread (the GTK
// main thread) and never block; each accepted call runs as a task of its own on the async runtime and
// sends exactly one answer, in any order relative to other calls.
//
// A command that has no body yet is simply not in the table, and the page gets the not-found refusal.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/shell.h"
#include "base/error.h"

namespace tessarin::app {

// A command's answer: a JSON value, or the refusal text the page shows.
using CommandAnswer = Result<nlohmann::json>;
// Delivers the one answer of a call. Called from a runtime thread.
using Responder = std::function<void(CommandAnswer)>;

struct CommandRequest {
  std::string name;
  nlohmann::json args;  // the page's object of named arguments; null when it sent none
  std::shared_ptr<Shell> shell;
  std::shared_ptr<const AppState> state;
  // The async runtime's blocking pool, for the model-list fetch and the downloads a command sets going.
  boost::asio::any_io_executor blocking;
};

class CommandTable {
 public:
  // The body of a command, after its parameters were taken. Runs on the async runtime.
  using Handler = std::function<boost::asio::awaitable<CommandAnswer>(CommandRequest)>;

  // REQUIRES: `name` is not in the table yet.
  void add(std::string name, Handler handler);

  // When `request.name` equals a command's name byte for byte, spawns the command's task on `executor`
  // (which answers through `reply`) and returns true. Otherwise returns false and `reply` is not called.
  bool dispatch(const boost::asio::any_io_executor& executor, CommandRequest request, Responder reply) const;

 private:
  struct Command {
    std::string name;
    Handler handler;
  };
  std::vector<Command> commands_;
};

// The program's commands as built so far.
[[nodiscard]] const CommandTable& program_commands();

struct PageCallContext {
  boost::asio::any_io_executor executor;
  std::shared_ptr<Shell> shell;
  std::shared_ptr<const AppState> state;
  boost::asio::any_io_executor blocking;  // the blocking pool
};

// The web view's entry for one call of the page: `args_json` is the argument object as JSON text (empty
// when the page sent none). Every call gets one answer through `reply`: the command's, the refusal
// "command <name> not found" for a name outside `table`, or "<name>: the arguments are not valid JSON:
// <reader's description>" (a member name given twice in one object counts as not valid).
void handle_page_call(const CommandTable& table, const PageCallContext& context, std::string name,
                      std::string_view args_json, Responder reply);

// The parameters of a command, taken in the order its body lists them. Each fails with the shell's
// refusal text: a state that is not registered yet, a missing page argument, or one of the wrong type.
[[nodiscard]] Result<std::shared_ptr<core::Core>> take_core(const CommandRequest& request);
[[nodiscard]] Result<std::shared_ptr<bench::Bench>> take_bench(const CommandRequest& request);
[[nodiscard]] Result<std::string> take_string_arg(const CommandRequest& request, std::string_view key);
// The page argument "settings" read as config.json's Settings are read: a missing key takes its default.
[[nodiscard]] Result<core::Settings> take_settings_arg(const CommandRequest& request);

}  // namespace tessarin::app
