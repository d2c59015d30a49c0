/*
 * Builds the program's command table and the entry every page call passes through, plus the
 * helpers that bodies use to take their parameters. handle_page_call parses the argument text,
 * builds a CommandRequest from the context and asks the table to dispatch it. dispatch finds the
 * command by name and spawns run_command, which awaits the handler, turns a thrown std::exception
 * into a refusal and replies once. Inside a body, take_core, take_bench and the take_*_arg helpers
 * each return the page's refusal text when the state or argument is missing or wrong.
 */
#include "app/command_table.h"

#include <stdexcept>

#include "app/commands.h"
#include "base/async/runtime.h"
#include "base/json_reader.h"
#include "core/config_file.h"

namespace tessarin::app {
namespace {

asio::awaitable<void> run_command(CommandTable::Handler handler, CommandRequest request, Responder reply) {
  // The name is copied because the request is moved into the handler and the catch still needs it.
  const std::string name = request.name;
  CommandAnswer answer;
  try {
    answer = co_await handler(std::move(request));
  } catch (const std::exception& error) {
    // One boundary for every command: an escaped exception becomes a refusal, so the page's call settles.
    answer = fail(name + " failed: " + error.what());
  }
  reply(std::move(answer));
}

}  // namespace

// A linear scan is enough for the small table. A repeated name throws std::logic_error instead of
// shadowing the earlier command.
void CommandTable::add(std::string name, Handler handler) {
  for (const auto& command : commands_) {
    if (command.name == name) throw std::logic_error("command added twice: " + name);
  }
  commands_.push_back({std::move(name), std::move(handler)});
}

// Because add refuses duplicates, at most one command matches. The request and responder move into
// the spawned task, which owns them after this returns.
bool CommandTable::dispatch(const asio::any_io_executor& executor, CommandRequest request, Responder reply) const {
  for (const auto& command : commands_) {
    if (command.name == request.name) {
      spawn(executor, run_command(command.handler, std::move(request), std::move(reply)));
      return true;
    }
  }
  return false;
}

const CommandTable& program_commands() {
  // The table is built once, on first call, by static initialisation, which C++ makes thread-safe.
  // A name listed twice here would throw on that first call.
  static const CommandTable table = [] {
    CommandTable commands;
    commands.add("ui_ready", ui_ready);
    commands.add("get_state", get_state);
    commands.add("license_text", license_text);
    commands.add("accept_license", accept_license);
    commands.add("save_settings", save_settings);
    commands.add("start_download", start_download);
    commands.add("cancel_download", cancel_download);
    commands.add("delete_model", delete_model);
    commands.add("switch_model", switch_model);
    commands.add("start_model", start_model);
    commands.add("stop_model", stop_model);
    commands.add("reload_manifest", reload_manifest);
    commands.add("open_pairing", open_pairing);
    commands.add("close_pairing", close_pairing);
    commands.add("revoke_site", revoke_site);
    commands.add("bench_status", bench_status);
    commands.add("bench_start", bench_start);
    commands.add("bench_stop", bench_stop);
    commands.add("bench_kill", bench_kill);
    return commands;
  }();
  return table;
}

void handle_page_call(const CommandTable& table, const PageCallContext& context, std::string name,
                      std::string_view args_json, Responder reply) {
  nlohmann::json args;
  // Empty text leaves `args` as JSON null, which find_arg treats as having no members, so every
  // argument reads as missing.
  if (!args_json.empty()) {
    // A member name repeated in one object fails the parse instead of one value silently winning.
    auto parsed = read_json(args_json, DuplicateKeys::kRefuse);
    if (!parsed) {
      reply(fail(name + ": the arguments are not valid JSON: " + parsed.error().message));
      return;
    }
    args = std::move(*parsed);
  }
  // `name` is copied, not moved, because the not-found refusal below still needs it.
  CommandRequest request{name, std::move(args), context.shell, context.state, context.blocking};
  // `reply` is passed as a copy so that it is still here to give the not-found refusal when
  // dispatch returns false.
  if (!table.dispatch(context.executor, std::move(request), reply)) reply(fail("command " + name + " not found"));
}

Result<std::shared_ptr<core::Core>> take_core(const CommandRequest& request) {
  // A null state and a state without a core give the same refusal.
  auto core = request.state != nullptr ? request.state->core() : nullptr;
  if (core == nullptr) return fail(request.name + ": state core is not available yet");
  return core;
}

Result<std::shared_ptr<bench::Bench>> take_bench(const CommandRequest& request) {
  auto bench = request.state != nullptr ? request.state->bench() : nullptr;
  if (bench == nullptr) return fail(request.name + ": state bench is not available yet");
  return bench;
}

namespace {

const nlohmann::json* find_arg(const CommandRequest& request, const std::string& key) {
  // Arguments sent as an array, string or null make every key missing rather than of the wrong
  // type.
  if (!request.args.is_object()) return nullptr;
  const auto found = request.args.find(key);
  return found == request.args.end() ? nullptr : &*found;
}

Error missing_arg(const CommandRequest& request, const std::string& key) {
  return Error{request.name + ": missing argument " + key};
}

Error invalid_arg(const CommandRequest& request, const std::string& key, std::string_view fault) {
  // Its wording differs from missing_arg. For example, {"id": 5} taken as a string gives "invalid
  // argument id for command <name>: expected a string, got number".
  return Error{"invalid argument " + key + " for command " + request.name + ": " + std::string(fault)};
}

}  // namespace

Result<std::string> take_string_arg(const CommandRequest& request, std::string_view key) {
  const std::string name(key);
  const nlohmann::json* value = find_arg(request, name);
  if (value == nullptr) return std::unexpected(missing_arg(request, name));
  if (!value->is_string()) {
    return std::unexpected(invalid_arg(request, name, std::string("expected a string, got ") + value->type_name()));
  }
  return value->get<std::string>();
}

Result<core::Settings> take_settings_arg(const CommandRequest& request) {
  const std::string name = "settings";
  const nlohmann::json* value = find_arg(request, name);
  if (value == nullptr) return std::unexpected(missing_arg(request, name));
  auto settings = core::settings_from_json(*value);
  // The settings reader's own message becomes the fault text.
  if (!settings) return std::unexpected(invalid_arg(request, name, settings.error().message));
  return settings;
}

}  // namespace tessarin::app
