// Who may ask for a plan, and how the plan endpoints write a PlanError: pure functions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/bearer.h"
#include "bridge/plan_reply.h"

namespace tessarin::bridge {
namespace {

// kToken is 64 bytes of 'a' and stands for a well-formed token. Each case expects bearer_token to
// return it unchanged, or an empty string when the header is refused.
const std::string kToken(64, 'a');

TEST(BearerTokenTest, TakesOnlyExactlyBearerAndTrimsTheRest) {
  // Each case pairs a raw Authorization value, or no header at all, with the token that must come
  // back. An empty expected token means the header was refused.
  struct Case {
    std::optional<std::string> header;
    std::string token;
  };
  const Case cases[] = {
      {"Bearer " + kToken, kToken},
      {"Bearer  " + kToken + " \t", kToken},  // white space around the token is trimmed
      {"bearer " + kToken, ""},               // the scheme is case-sensitive
      {"Bearer" + kToken, ""},                // no blank after the scheme
      {"Bearer ", ""},                        // nothing after the scheme
      {"Bearer", ""},                         // not longer than 6 bytes
      {"Bearer " + kToken + "\x80", ""},  // an unreadable value counts as absent
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // Labels any failure with the header, or "(none)" for the absent case, so a failing row can be
    // told apart from the others.
    SCOPED_TRACE(c.header.value_or("(none)"));
    EXPECT_EQ(bearer_token(c.header), c.token);
  }
}

// Builds a paired site from id, origin, digest and last-use time, with the remaining field fixed
// at 1.
core::PairedSite site(std::string id, std::string origin, std::string digest, std::optional<uint64_t> last_used) {
  return {std::move(id), std::move(origin), std::move(digest), 1, last_used};
}

TEST(SiteUseTest, MatchesDigestAndOriginAndTheLastMatchWins) {
  const std::string digest(64, 'd');
  core::Config config;
  // All three sites share one digest. "other" differs only in origin, and "first" and "second"
  // both match, so the one call below must update only "second", the last match.
  config.paired = {site("first", "https://tessarin.app", digest, std::nullopt),
                   site("other", "http://localhost", digest, std::nullopt),
                   site("second", "https://tessarin.app", digest, std::nullopt)};
  // A fresh LastUseSaves holds no earlier save, so the first match at 500 is saved.
  LastUseSaves saves;
  EXPECT_EQ(match_site_use(config, saves, digest, "https://tessarin.app", 500), SiteUse::kSave);
  EXPECT_EQ(config.paired[0].last_used, std::nullopt);
  EXPECT_EQ(config.paired[1].last_used, std::nullopt);
  EXPECT_EQ(config.paired[2].last_used, 500u);

  // Each call misses on one part: a www host in the origin, a different digest, or a digest one
  // character short. Any one difference gives kNoMatch.
  EXPECT_EQ(match_site_use(config, saves, digest, "https://www.tessarin.app", 501), SiteUse::kNoMatch);
  EXPECT_EQ(match_site_use(config, saves, std::string(64, 'e'), "https://tessarin.app", 501), SiteUse::kNoMatch);
  EXPECT_EQ(match_site_use(config, saves, digest.substr(1), "https://tessarin.app", 501), SiteUse::kNoMatch);
}

// Saves are throttled against the time last written, not the one in memory: a site calling every 30
// seconds is saved at its first call and again 61 seconds after it, never twice within 61 seconds.
TEST(SiteUseTest, SavesAtMostOncePerSixtyOneSecondsOfTheTimeLastWritten) {
  struct Step {
    uint64_t now;
    SiteUse expected;
  };
  struct Case {
    const char* name;
    // The last-use time already in the config before the first call, as if read from the saved
    // file.
    std::optional<uint64_t> on_disk;
    std::vector<Step> steps;
  };
  // For "never used": 1000 saves; 1030 and 1060 fall within 61 s of 1000; 1061 saves; 1091 is 30 s
  // later; 1122 is 61 s after 1061 and saves. For "used 60 seconds ago": 1000 is 60 s after 940,
  // 1001 is 61 s after. For the backwards clock, 5060 follows 1000 in memory by 4060 s but is only
  // 60 s after the 5000 written.
  const Case cases[] = {
      {"never used", std::nullopt,
       {{1000, SiteUse::kSave}, {1030, SiteUse::kMatched}, {1060, SiteUse::kMatched}, {1061, SiteUse::kSave},
        {1091, SiteUse::kMatched}, {1122, SiteUse::kSave}}},
      {"used long ago", 10, {{1000, SiteUse::kSave}, {1001, SiteUse::kMatched}}},
      {"used 60 seconds ago", 940, {{1000, SiteUse::kMatched}, {1001, SiteUse::kSave}}},
      {"a clock that went backwards", 5000, {{1000, SiteUse::kMatched}, {5060, SiteUse::kMatched}}},
  };
  const std::string digest(64, 'd');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Config config;
    config.paired = {site("one", "https://tessarin.app", digest, c.on_disk)};
    // A fresh LastUseSaves per case, so no case inherits another's written time.
    LastUseSaves saves;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.now);
      EXPECT_EQ(match_site_use(config, saves, digest, "https://tessarin.app", step.now), step.expected);
      // Whether saved or only matched, every call sets the in-memory last_used to its own time;
      // only the decision to save follows the written time.
      EXPECT_EQ(config.paired[0].last_used, step.now);
    }
  }
}

TEST(PlanErrorResponseTest, WritesItsFieldsWithTheStatusOfItsKind) {
  using runtime::PlanErrorKind;
  struct Case {
    runtime::PlanError error;
    unsigned status;
    std::string body;
  };
  // Builds a PlanError from kind, message, raw model text (or none) and elapsed ms.
  const auto error = [](PlanErrorKind kind, std::string message, std::optional<std::string> raw, uint64_t ms) {
    return runtime::PlanError{kind, std::move(message), std::move(raw), ms};
  };
  // The bodies are compared as exact strings, so key order and spacing matter. Only the two 409
  // kinds carry a "code" key, and kModelFixedBySettings writes it as "custom_adapter".
  const Case cases[] = {
      {error(PlanErrorKind::kModelMissing, "no", std::nullopt, 7), 409,
       R"({"code":"model_missing","error":"no","ms":7,"raw":null})"},
      {error(PlanErrorKind::kModelFixedBySettings, "set", std::nullopt, 2), 409,
       R"({"code":"custom_adapter","error":"set","ms":2,"raw":null})"},
      {error(PlanErrorKind::kInvalidAnswer, "bad", "{", 1), 502, R"({"error":"bad","ms":1,"raw":"{"})"},
      {error(PlanErrorKind::kServerFailed, "x", std::nullopt, 0), 502, R"({"error":"x","ms":0,"raw":null})"},
      {error(PlanErrorKind::kServerNotReady, "x", std::nullopt, 0), 503, R"({"error":"x","ms":0,"raw":null})"},
      {error(PlanErrorKind::kBenchmarkRunning, "x", std::nullopt, 0), 503, R"({"error":"x","ms":0,"raw":null})"},
      {error(PlanErrorKind::kPromptTooLong, "x", std::nullopt, 0), 413, R"({"error":"x","ms":0,"raw":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Reply reply = plan_error_response(c.error);
    EXPECT_EQ(reply.status, c.status);
    // plan_error_status gives the same status for each kind without building a reply.
    EXPECT_EQ(plan_error_status(c.error.kind), c.status);
    EXPECT_EQ(reply.body, c.body);
    // ASSERT rather than EXPECT, so the dereference below never reads a null header.
    ASSERT_NE(reply.header("content-type"), nullptr);
    EXPECT_EQ(*reply.header("content-type"), "application/json");
  }
  // custom_adapter_refusal gets the same 409 status and "custom_adapter" code as the table's
  // settings case. Its message length is pinned, so any change to the wording fails here.
  const auto refusal = custom_adapter_refusal(MonoClock::now());
  EXPECT_EQ(plan_error_status(refusal.kind), 409);
  EXPECT_EQ(plan_error_code(refusal.kind), "custom_adapter");
  EXPECT_EQ(refusal.message.size(), 118u);
}

}  // namespace
}  // namespace tessarin::bridge
