/*
 * Tests the command table that page calls go through. Names are matched exactly, and arguments
 * must be JSON. Named page arguments are taken or refused with set messages. Concurrent calls each
 * get their own answer. A missing Core, a name added twice and an exception in a body are each
 * handled. A parameterised table checks when ui_ready shows the window.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/commands.h"
#include "app/license_text.h"
#include "shell_fixture.h"

namespace tessarin::app {
namespace {

using testing::ShellFixture;

class CommandTableTest : public ShellFixture {
 protected:
  // Each test gets a fresh Core, with no licence accepted unless a test builds its own.
  void SetUp() override { make_core(); }
};

TEST_F(CommandTableTest, NamesMatchOnlyByteForByte) {
  EXPECT_TRUE(call("license_text").has_value());
  EXPECT_TRUE(call("ui_ready").has_value());
  // Near misses, other lengths, and commands whose bodies are not in the table yet.
  for (const std::string& name : std::vector<std::string>{"UI_READY", "Ui_ready", "ui_ready ", " ui_ready", "ui_read", "license_text\n",
                                 "license_texts", "", "x", "ui-ready", "Get_state", "bench_kill ",
                                 "cancel_download_", std::string("ui_ready\0", 9)}) {
    const auto answer = call(name);
    ASSERT_FALSE(answer.has_value()) << name;
    EXPECT_EQ(answer.error().message, "command " + name + " not found");
  }
}

TEST_F(CommandTableTest, LicenceTextAnswersWithOrWithoutArguments) {
  // license_text ignores its arguments: none, null, an empty object and unrelated members all give
  // the same text.
  for (const char* args : {"", "null", "{}", R"({"unused": [1, 2]})"}) {
    const auto answer = call("license_text", args);
    ASSERT_TRUE(answer.has_value()) << args;
    ASSERT_TRUE(answer->is_string());
    EXPECT_EQ(answer->get<std::string>(), base_model_license_text());
  }
}

TEST_F(CommandTableTest, ArgumentsThatAreNotJsonAreRefused) {
  const auto answer = call("license_text", "{\"a\":");
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().message.starts_with("license_text: the arguments are not valid JSON: "))
      << answer.error().message;
}

// 40 of each command are started before any answer is awaited. The Core's defaults make each
// ui_ready show the window, hence 40 shows.
TEST_F(CommandTableTest, ConcurrentCallsAllGetTheirOwnAnswer) {
  std::vector<std::future<CommandAnswer>> licence;
  std::vector<std::future<CommandAnswer>> ready;
  for (int i = 0; i < 40; ++i) {
    licence.push_back(start_call(program_commands(), "license_text"));
    ready.push_back(start_call(program_commands(), "ui_ready"));
  }
  for (auto& answer : licence) EXPECT_EQ(wait(std::move(answer)), CommandAnswer(std::string(base_model_license_text())));
  for (auto& answer : ready) EXPECT_EQ(wait(std::move(answer)), CommandAnswer(nullptr));
  EXPECT_EQ(shell_->count("show"), 40);
}

// A table with a command shaped like the ones that take the Core and a page argument, to show how
// parameters are taken.
CommandTable table_with_id_command() {
  CommandTable table;
  // take_core is checked before the argument, so a missing Core is reported even when the argument
  // is also wrong.
  table.add("revoke_site", [](CommandRequest request) -> asio::awaitable<CommandAnswer> {
    auto core = take_core(request);
    if (!core) co_return std::unexpected(core.error());
    auto id = take_string_arg(request, "id");
    if (!id) co_return std::unexpected(id.error());
    co_return nlohmann::json(*id);
  });
  return table;
}

TEST_F(CommandTableTest, PageArgumentsAreTakenOrRefusedByName) {
  const auto table = table_with_id_command();
  struct Case {
    const char* args;
    CommandAnswer answer;
  };
  // Extra members are ignored. Empty arguments, an array and a differently cased member all count
  // as missing. A wrong type is reported by its JSON type name.
  const Case cases[] = {
      {R"({"id": "a1b2"})", nlohmann::json("a1b2")},
      {R"({"id": "a1b2", "extra": true, "more": {}})", nlohmann::json("a1b2")},
      {"", fail("revoke_site: missing argument id")},
      {"{}", fail("revoke_site: missing argument id")},
      {R"({"ID": "x"})", fail("revoke_site: missing argument id")},
      {R"(["id"])", fail("revoke_site: missing argument id")},
      {R"({"id": 7})", fail("invalid argument id for command revoke_site: expected a string, got number")},
      {R"({"id": null})", fail("invalid argument id for command revoke_site: expected a string, got null")},
  };
  for (const auto& c : cases) EXPECT_EQ(call(table, "revoke_site", c.args), c.answer) << c.args;
}

TEST(CommandTableState, AStateThatIsNotRegisteredRefusesNamingItAndTheCommand) {
  Runtime runtime(2, 1);
  auto shell = std::make_shared<testing::FakeShell>();
  auto state = std::make_shared<AppState>();
  std::promise<CommandAnswer> answer;
  // The AppState has no Core registered, so ui_ready is refused with a message naming the state
  // and the command, and the window is not shown.
  handle_page_call(program_commands(), {runtime.executor(), shell, state, runtime.blocking_executor()}, "ui_ready", "",
                   [&](CommandAnswer given) { answer.set_value(std::move(given)); });
  EXPECT_EQ(answer.get_future().get(), CommandAnswer(fail("ui_ready: state core is not available yet")));
  EXPECT_EQ(shell->count("show"), 0);
}

TEST(CommandTableBuild, ANameAddedTwiceIsAProgrammingError) {
  CommandTable table;
  table.add("ui_ready", ui_ready);
  // A second add of a name throws instead of replacing the first body.
  EXPECT_THROW(table.add("ui_ready", ui_ready), std::logic_error);
}

TEST_F(CommandTableTest, AnExceptionInABodyBecomesARefusal) {
  CommandTable table;
  table.add("get_state", [](CommandRequest) -> asio::awaitable<CommandAnswer> {
    throw std::runtime_error("boom");
    // The co_return makes the lambda a coroutine, so the throw happens inside the awaited body and
    // is reported as "get_state failed: boom".
    co_return nullptr;
  });
  EXPECT_EQ(call(table, "get_state"), CommandAnswer(fail("get_state failed: boom")));
}

// ui_ready shows the window unless the licence is accepted and start_minimized is on.
struct UiReadyCase {
  bool is_accepted;
  bool start_minimized;
  bool shows;
};

// gtest uses this to print a failing case's parameters.
void PrintTo(const UiReadyCase& c, std::ostream* os) { *os << (c.is_accepted ? "accepted" : "not accepted") << (c.start_minimized ? ", minimized" : ""); }


class UiReadyTest : public ShellFixture, public ::testing::WithParamInterface<UiReadyCase> {};

TEST_P(UiReadyTest, ShowsTheWindowAsTheSettingsSay) {
  const auto& c = GetParam();
  // The accepted, minimized case builds {"schema": 3, "license_accepted": 1700000000, "settings":
  // {"start_minimized": true}}.
  make_core(std::string(R"({"schema": 3, )") + (c.is_accepted ? R"("license_accepted": 1700000000, )" : "") +
            R"("settings": {"start_minimized": )" + (c.start_minimized ? "true" : "false") + "}}");
  EXPECT_EQ(call("ui_ready"), CommandAnswer(nullptr));
  EXPECT_EQ(shell_->count("show"), c.shows ? 1 : 0);
}

// All four combinations; only an accepted licence together with start_minimized keeps the window
// hidden.
INSTANTIATE_TEST_SUITE_P(Table, UiReadyTest,
                         ::testing::Values(UiReadyCase{false, false, true}, UiReadyCase{false, true, true},
                                           UiReadyCase{true, false, true}, UiReadyCase{true, true, false}),
                         [](const auto& param_info) {
                           // The test names join the two flags, such as AcceptedMinimized or
                           // NotAcceptedNotMinimized.
                           return std::string(param_info.param.is_accepted ? "Accepted" : "NotAccepted") +
                                  (param_info.param.start_minimized ? "Minimized" : "NotMinimized");
                         });

}  // namespace
}  // namespace tessarin::app
