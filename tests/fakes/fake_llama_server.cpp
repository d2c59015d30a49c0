// fake-llama-server: a stand-in for the llama.cpp server that tests place as llama/<variant>/llama-server
// and start as a real child process. It takes the server's command line, speaks GET /health, POST
// /tokenize and POST /completion with the shapes, status codes and error bodies of the real server,
// demands LLAMA_API_KEY as a bearer key (not on /health), and follows a script of behaviours.
//
// Folder: $TESSARIN_FAKE_LLAMA_DIR, else the folder of argv[0] (the variant folder). In it:
//   fake-script.json (read)  one behaviour object, or {"launches": [object, ...]} where launch N (counted
//                            from the lines of launches.jsonl) takes entry N and the last entry repeats.
//   launches.jsonl (appended) one line per start: argv, cwd, pid, pgid, api_key_sha256 (never the key).
//   requests.jsonl (appended) one line per request: pid, connection (its serial number in this
//                            process, from 1), method, target, authorization (none, valid, wrong), body
//                            (raw text).
// Behaviour members, all optional:
//   load_ms                  /health answers 503 "Loading model" until this many ms after start
//   never_ready              stays loading for ever
//   exit_while_loading       {"after_ms", "code"}: ends before it is ready
//   crash_after_ready        {"after_ms", "code"} or {"after_ms", "signal"}: ends this long after its
//                            first 200 answer to /health, so the client has surely seen it ready
//   health_delay_ms          holds every /health answer this long
//   close_kept_alive         reads the second request of each connection and closes it unanswered and
//                            unrecorded, as a server's idle time-out does when a request is on its way
//   responses                {"/tokenize": [answer...], "/completion": [answer...]}, used in order, the
//                            last one repeats. An answer is {"status", "body"} (raw text), or {"content",
//                            "stop_type", "truncated", "tokens_predicted"} for a normal completion, or
//                            {"drop": true} to close the connection unanswered; each may have "delay_ms".
//                            A {"status", "body"} answer with "cut_body": true sends its head and half of
//                            its body, then closes the connection.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <nlohmann/json.hpp>

#include "base/hash.h"

#include "fakes/fake_tokenizer.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using json = nlohmann::json;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

struct Options {
  std::vector<std::string> argv;
  std::string host = "127.0.0.1";
  unsigned short port = 8080;
};

struct Server {
  asio::any_io_executor executor;
  fs::path folder;
  json behaviour = json::object();
  std::string api_key;
  bool ready = false;
  bool crash_armed = false;
  std::map<std::string, size_t> answers_used;
  int connections = 0;
};

[[noreturn]] void usage_error(const std::string& what) {
  std::fprintf(stderr, "error: %s\n", what.c_str());
  std::exit(1);
}

// The options the program passes, checked the way the real server checks them: unknown ones are refused.
Options parse_options(int argc, char** argv) {
  Options options;
  options.argv.assign(argv, argv + argc);
  const std::vector<std::string> with_value = {"-m", "-c", "-ngl", "--parallel", "-t", "--lora"};
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--no-webui") continue;
    const bool takes_value = option == "--host" || option == "--port" ||
                             std::find(with_value.begin(), with_value.end(), option) != with_value.end();
    if (!takes_value) usage_error("invalid argument: " + option);
    if (i + 1 >= argc) usage_error("expected value for argument: " + option);
    const std::string value = argv[++i];
    if (option == "--host") options.host = value;
    if (option == "--port") options.port = static_cast<unsigned short>(std::stoi(value));
  }
  return options;
}

void append_line(const fs::path& path, const json& record) {
  const std::string line = record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  // One write(2) in append mode, so lines of two processes never mix (stdio would split a long line).
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

size_t count_lines(const fs::path& path) {
  std::ifstream in(path);
  return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

json load_behaviour(const fs::path& folder, size_t launch) {
  std::ifstream in(folder / "fake-script.json");
  if (!in) return json::object();
  json script = json::parse(in);
  if (!script.contains("launches")) return script;
  const json& launches = script["launches"];
  return launches.empty() ? json::object() : launches[std::min(launch, launches.size() - 1)];
}

Response make_response(unsigned status, std::string body) {
  Response response{static_cast<http::status>(status), 11};
  response.set(http::field::content_type, "application/json; charset=utf-8");
  response.body() = std::move(body);
  return response;
}

Response error_response(unsigned status, const std::string& message, const std::string& type) {
  return make_response(status,
                       json{{"error", {{"code", status}, {"message", message}, {"type", type}}}}.dump());
}

// The next scripted answer for `path`, or null when the script has none.
json next_answer(Server& server, const std::string& path) {
  const json& responses = server.behaviour.value("responses", json::object());
  if (!responses.contains(path) || responses[path].empty()) return nullptr;
  const json& list = responses[path];
  size_t& used = server.answers_used[path];
  return list[std::min(used++, list.size() - 1)];
}

json tokenize(const std::string& text, bool add_special, bool parse_special) {
  return tessarin::fakes::fake_tokenize(text, add_special, parse_special);
}

Response answer_tokenize(const json& body) {
  if (!body.is_object() || !body.contains("content") || !body["content"].is_string()) {
    return error_response(400, "\"content\" must be provided", "invalid_request_error");
  }
  return make_response(200, json{{"tokens", tokenize(body["content"], body.value("add_special", false),
                                                     body.value("parse_special", true))}}
                                .dump());
}

// The real server turns a JSON schema into a grammar and refuses every regular expression that is not
// anchored at both ends, with one line per offending pattern.
void collect_schema_errors(const json& schema, std::vector<std::string>& errors) {
  if (schema.is_object()) {
    for (const auto& [key, value] : schema.items()) {
      if (key == "pattern" && value.is_string()) {
        const std::string& pattern = value.get_ref<const std::string&>();
        if (pattern.empty() || pattern.front() != '^' || pattern.back() != '$') {
          errors.push_back("Pattern must start with '^' and end with '$'");
        }
      } else {
        collect_schema_errors(value, errors);
      }
    }
  } else if (schema.is_array()) {
    for (const json& item : schema) collect_schema_errors(item, errors);
  }
}

std::optional<Response> refuse_schema(const json& body) {
  if (!body.contains("json_schema") || body.contains("grammar")) return std::nullopt;
  std::vector<std::string> errors;
  collect_schema_errors(body["json_schema"], errors);
  if (errors.empty()) return std::nullopt;
  std::string message = "Field 'json_schema': \"json_schema\": JSON schema conversion failed:";
  for (const std::string& error : errors) message += "\n" + error;
  return error_response(400, message, "invalid_request_error");
}

Response answer_completion(const json& body, const json& answer) {
  if (!body.is_object() || !body.contains("prompt")) {
    return error_response(400, "\"prompt\" must be provided", "invalid_request_error");
  }
  if (auto refused = refuse_schema(body)) return std::move(*refused);
  const json& prompt = body["prompt"];
  const int evaluated =
      prompt.is_array() ? static_cast<int>(prompt.size()) : static_cast<int>(prompt.get<std::string>().size());
  const json given = answer.is_object() ? answer : json::object();
  const int predicted = given.value("tokens_predicted", 8);
  json reply = {{"index", 0},
                {"content", given.value("content", std::string(R"({"message":"ok","actions":[]})"))},
                {"stop", true},
                {"stop_type", given.value("stop_type", std::string("eos"))},
                {"truncated", given.value("truncated", false)},
                {"tokens_evaluated", evaluated},
                {"tokens_predicted", predicted},
                {"tokens_cached", evaluated + predicted - 1},
                {"timings",
                 {{"prompt_n", evaluated},
                  {"prompt_ms", 2.5},
                  {"prompt_per_second", 400.0},
                  {"predicted_n", predicted},
                  {"predicted_ms", 20.0},
                  {"predicted_per_second", 50.0}}}};
  return make_response(200, reply.dump());
}

std::string authorization_state(const Server& server, const Request& request) {
  const auto header = request.find(http::field::authorization);
  if (header == request.end()) return "none";
  return header->value() == "Bearer " + server.api_key ? "valid" : "wrong";
}

void record_request(const Server& server, const Request& request, int connection) {
  append_line(server.folder / "requests.jsonl", {{"pid", ::getpid()},
                                                 {"connection", connection},
                                                 {"method", std::string(request.method_string())},
                                                 {"target", std::string(request.target())},
                                                 {"authorization", authorization_state(server, request)},
                                                 {"body", request.body()}});
}

asio::awaitable<void> pause_for(int ms) {
  if (ms <= 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(kNoThrow);
}

[[noreturn]] void end_process(const json& how);

asio::awaitable<void> crash_later(json how) {
  co_await pause_for(how.value("after_ms", 0));
  end_process(how);
}

void arm_crash(Server& server) {
  if (server.crash_armed || !server.behaviour.contains("crash_after_ready")) return;
  server.crash_armed = true;
  asio::co_spawn(server.executor, crash_later(server.behaviour["crash_after_ready"]), asio::detached);
}

// The answer to one request, or nothing when the script says to drop the connection. `cut_body` is set
// when only the head and half of the body are to be sent.
asio::awaitable<std::optional<Response>> respond(Server& server, const Request& request, int connection,
                                                 bool& cut_body) {
  record_request(server, request, connection);
  const std::string path(request.target().substr(0, request.target().find('?')));
  if (path == "/health") {
    co_await pause_for(server.behaviour.value("health_delay_ms", 0));
    if (!server.ready) co_return error_response(503, "Loading model", "unavailable_error");
    arm_crash(server);
    co_return make_response(200, R"({"status":"ok"})");
  }
  if (path != "/tokenize" && path != "/completion") {
    co_return error_response(404, "File Not Found", "not_found_error");
  }
  if (!server.api_key.empty() && authorization_state(server, request) != "valid") {
    co_return error_response(401, "Invalid API Key", "authentication_error");
  }
  if (!server.ready) co_return error_response(503, "Loading model", "unavailable_error");

  const json answer = next_answer(server, path);
  if (answer.is_object()) {
    co_await pause_for(answer.value("delay_ms", 0));
    if (answer.value("drop", false)) co_return std::nullopt;
    if (answer.contains("status")) {
      cut_body = answer.value("cut_body", false);
      co_return make_response(answer["status"], answer.value("body", std::string()));
    }
  }
  const json body = json::parse(request.body(), nullptr, false);
  if (body.is_discarded()) co_return error_response(500, "failed to parse the request body", "server_error");
  co_return path == "/tokenize" ? answer_tokenize(body) : answer_completion(body, answer);
}

asio::awaitable<void> serve_connection(tcp::socket socket, Server& server) {
  beast::flat_buffer buffer;
  const bool closes_kept_alive = server.behaviour.value("close_kept_alive", false);
  const int connection = ++server.connections;
  for (int served = 0;; ++served) {
    Request request;
    auto [read_error, read_bytes] = co_await http::async_read(socket, buffer, request, kNoThrow);
    if (read_error || (closes_kept_alive && served > 0)) break;
    bool cut_body = false;
    std::optional<Response> response = co_await respond(server, request, connection, cut_body);
    if (!response) break;
    response->keep_alive(request.keep_alive());
    response->prepare_payload();
    if (cut_body) {
      std::ostringstream whole;
      whole << *response;
      const std::string text = whole.str();
      const size_t cut = text.size() - (response->body().size() + 1) / 2;
      co_await asio::async_write(socket, asio::buffer(text.data(), cut), kNoThrow);
      break;
    }
    auto [write_error, written] = co_await http::async_write(socket, *response, kNoThrow);
    if (write_error || !response->keep_alive()) break;
  }
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> accept_connections(tcp::acceptor acceptor, Server& server) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(kNoThrow);
    if (error) co_return;
    asio::co_spawn(acceptor.get_executor(), serve_connection(std::move(socket), server), asio::detached);
  }
}

// Ends the process as `how` says: {"code": n} exits with n, {"signal": s} dies of signal s.
[[noreturn]] void end_process(const json& how) {
  std::fflush(nullptr);
  if (how.contains("signal")) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);  // no core file in the test folder
    std::signal(how["signal"].get<int>(), SIG_DFL);
    std::raise(how["signal"].get<int>());
  }
  std::_Exit(how.value("code", 1));
}

// Loading, readiness and the scripted ends of the process.
asio::awaitable<void> run_lifecycle(Server& server) {
  const json& behaviour = server.behaviour;
  if (behaviour.contains("exit_while_loading")) {
    co_await pause_for(behaviour["exit_while_loading"].value("after_ms", 0));
    end_process(behaviour["exit_while_loading"]);
  }
  if (behaviour.value("never_ready", false)) co_return;
  co_await pause_for(behaviour.value("load_ms", 0));
  server.ready = true;
  std::printf("fake-llama-server: model loaded\n");
  std::fflush(stdout);
}

fs::path record_folder(const char* argv0) {
  if (const char* folder = std::getenv("TESSARIN_FAKE_LLAMA_DIR"); folder != nullptr && *folder != '\0') {
    return folder;
  }
  return fs::absolute(argv0).parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  Server server;
  server.folder = record_folder(argv[0]);
  const char* key = std::getenv("LLAMA_API_KEY");
  server.api_key = key != nullptr ? key : "";
  const fs::path launches = server.folder / "launches.jsonl";
  server.behaviour = load_behaviour(server.folder, count_lines(launches));
  append_line(launches, {{"argv", options.argv},
                         {"cwd", fs::current_path().string()},
                         {"pid", ::getpid()},
                         {"pgid", ::getpgrp()},
                         {"api_key_sha256", key != nullptr ? json(tessarin::sha256_hex(key)) : json(nullptr)}});
  std::fprintf(stderr, "fake-llama-server: loading model\n");

  asio::io_context io;
  server.executor = io.get_executor();
  tcp::acceptor acceptor(io);
  try {
    const tcp::endpoint endpoint(asio::ip::make_address(options.host), options.port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fake-llama-server: cannot listen on %s:%u: %s\n", options.host.c_str(), options.port,
                 error.what());
    return 1;
  }
  std::printf("fake-llama-server: listening on http://%s:%u\n", options.host.c_str(), options.port);
  std::fflush(stdout);
  asio::co_spawn(io, accept_connections(std::move(acceptor), server), asio::detached);
  asio::co_spawn(io, run_lifecycle(server), asio::detached);
  io.run();
  return 0;
}
