/*
 * Checks the event sink that make_event_sink builds over a FakeShell. Each event reaches the
 * shell's emit with its payload written as JSON. A model-switched event whose payload has a string
 * name first sets the tray tooltip to a prefixed form of that name. The fixture builds the sink
 * from the shared fake, and seen() flattens the fake's recorded calls into pairs, so a test can
 * check both which calls happened and their order.
 */
#include <gtest/gtest.h>

#include "app/event_sink.h"
#include "fake_shell.h"

namespace tessarin::app {
namespace {

using Call = testing::FakeShell::Call;

class EventSinkTest : public ::testing::Test {
 protected:
  std::vector<std::pair<std::string, std::string>> seen() const {
    std::vector<std::pair<std::string, std::string>> out;
    // An emit becomes its event name, a space and the payload JSON, so emitting "changed" with {}
    // gives ("emit", "changed {}"). Any other call keeps only its name field, such as the tooltip
    // text.
    for (const auto& call : shell_->calls()) out.emplace_back(call.what, call.what == "emit" ? call.name + " " + call.payload : call.name);
    return out;
  }

  std::shared_ptr<testing::FakeShell> shell_ = std::make_shared<testing::FakeShell>();
  // Declared after shell_ so that the fake already exists when the sink is built from it, because
  // members initialise in declaration order.
  core::EventSink sink_ = make_event_sink(shell_);
};

using Seen = std::vector<std::pair<std::string, std::string>>;

TEST_F(EventSinkTest, ModelSwitchedSetsTheTooltipBeforeTheEventLeaves) {
  shell_->set_has_tray(true);
  sink_("model-switched", {{"id", "vexil-1.0"}, {"name", "Vexil 1.0"}});
  // The tooltip pair comes first in the list, so the sink must update the tray before the event is
  // emitted.
  EXPECT_EQ(seen(), (Seen{{"tooltip", "Tessarin: Vexil 1.0"},
                          {"emit", R"(model-switched {"id":"vexil-1.0","name":"Vexil 1.0"})"}}));
}

TEST_F(EventSinkTest, AModelSwitchedWithoutAStringNameLeavesTheTooltipButStillReachesThePage) {
  shell_->set_has_tray(true);
  // Six payloads with no string name: a missing key, a numeric name, a null name, an array, a bare
  // string and null. Every one is still emitted, and none sets the tooltip.
  const nlohmann::json payloads[] = {nlohmann::json::object({{"id", "x"}}), {{"name", 3}}, {{"name", nullptr}},
                                     nlohmann::json::array({"name", "x"}), "Vexil 1.0", nullptr};
  for (const auto& payload : payloads) sink_("model-switched", payload);
  EXPECT_EQ(shell_->count("tooltip"), 0);
  EXPECT_EQ(shell_->count("emit"), 6);
}

TEST_F(EventSinkTest, OtherEventsPassUnchangedAndNeverTouchTheTray) {
  shell_->set_has_tray(true);
  sink_("changed", nlohmann::json::object());
  sink_("request", nlohmann::json::object());
  sink_("download", {{"id", "base"}, {"phase", "done"}});
  sink_("changed", {{"name", "not a switch"}});
  EXPECT_EQ(seen(), (Seen{{"emit", "changed {}"},
                          {"emit", "request {}"},
                          {"emit", R"(download {"id":"base","phase":"done"})"},
                          {"emit", R"(changed {"name":"not a switch"})"}}));
}

TEST_F(EventSinkTest, WithoutATrayTheEventStillLeaves) {
  // set_has_tray is not called here, so the fake's tooltip call returns false and records nothing,
  // yet the emit still happens.
  sink_("model-switched", {{"id", "vexil-1.1"}, {"name", "Vexil 1.1"}});
  EXPECT_EQ(shell_->count("tooltip"), 0);
  EXPECT_EQ(shell_->count("emit"), 1);
}

TEST_F(EventSinkTest, APayloadWithBrokenUtf8IsDeliveredWithReplacementCharacters) {
  // Byte 0xff cannot occur in UTF-8. The expected text shows it replaced by the three-byte
  // replacement character, and the event is still delivered.
  sink_("download", {{"error", std::string("bad \xff byte")}});
  EXPECT_EQ(seen(), (Seen{{"emit", "download {\"error\":\"bad \xEF\xBF\xBD byte\"}"}}));
}

}  // namespace
}  // namespace tessarin::app
