#include "bridge/pairing.h"

#include <chrono>
#include <expected>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <variant>

#include "base/clock.h"
#include "base/constant_time.h"
#include "base/hash.h"
#include "base/random.h"
#include "base/utf8.h"
#include "bridge/json_body.h"
#include "core/core.h"

namespace tessarin::bridge {
namespace {

using namespace std::chrono_literals;
using core::PairingWindow;

constexpr auto kFailureMemory = 60s;
constexpr size_t kFailuresThatBlock = 5;
constexpr uint32_t kWrongTriesThatBurn = 4;  // the try that takes the count above this burns the code

// The code as text: a string unchanged, a whole number zero-padded to six digits, any other number as a
// text no code can equal; nothing for anything else.
std::optional<std::string> code_text(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find("code");
  if (it == body.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_unsigned()) return fmt::format("{:06}", it->get<uint64_t>());
  if (it->is_number()) return "18446744073709551615";
  return std::nullopt;
}

// Seconds until the oldest remembered failure is a minute old, from 1 to 60.
unsigned retry_after_secs(MonoTime oldest, MonoTime now) {
  if (oldest > now) return 60;
  const auto age = now - oldest;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(age);
  const bool has_fraction = age != whole;
  const auto wait = (has_fraction ? 59 : 60) - whole.count();
  return wait <= 0 ? 1u : static_cast<unsigned>(wait);
}

struct Blocked { unsigned retry_after; };
struct Closed {};
struct Wrong {};
struct Right {};
using Attempt = std::variant<Blocked, Closed, Wrong, Right>;

Attempt judge(PairingWindow& window, std::string_view sent, MonoTime now) {
  while (!window.failures.empty() && window.failures.front() <= now &&
         now - window.failures.front() >= kFailureMemory) {
    window.failures.pop_front();
  }
  if (window.failures.size() >= kFailuresThatBlock) {
    return Blocked{retry_after_secs(window.failures.front(), now)};
  }
  if (!core::pairing_open(window, now)) {
    core::push_pair_failure(window, now);
    return Closed{};
  }
  // A code that ran out is renewed; the caller cannot know the new one, so the attempt is wrong without
  // comparing (a one-in-a-million match with the fresh code would defeat the expiry).
  bool expired = false;
  if (now >= window.code_expires) {
    core::refresh_pairing_code(window, now);
    expired = true;
  }
  const std::string_view trimmed = trim_white_space(sent);
  if (!expired && trimmed.size() == 6 && constant_time_equal(trimmed, window.code)) {
    core::refresh_pairing_code(window, now);  // a code is good for one pairing
    return Right{};
  }
  core::push_pair_failure(window, now);
  if (++window.wrong_tries > kWrongTriesThatBurn) core::refresh_pairing_code(window, now);
  return Wrong{};
}

// The site is in memory once the change is made; the reply and `changed` wait for its save, which runs
// off the bridge's thread.
boost::asio::awaitable<Reply> pair_site(BridgeState state, std::string origin) {
  const std::string token = random_hex(32);
  core::PairedSite site{random_hex(8), std::move(origin), sha256_hex(token), now_secs(), std::nullopt};
  const uint64_t ticket = core::change_config(*state.core, [&](core::Config& config) {
    config.paired.push_back(std::move(site));
    if (config.paired.size() > kMaxPairedSites) {
      config.paired.erase(config.paired.begin(),
                          config.paired.begin() + static_cast<std::ptrdiff_t>(config.paired.size() - kMaxPairedSites));
    }
  });
  auto saving = core::save_changed_config(state.core, ticket);
  co_await std::move(saving);
  core::emit(*state.core, core::Event::kChanged);
  co_return json_reply(200, nlohmann::json{{"token", token}}.dump());
}

// The code the body sends, or the 400 reply.
std::expected<std::string, Reply> sent_code(std::string_view body) {
  auto parsed = parse_json_body(body);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  std::optional<std::string> code = code_text(*parsed);
  if (!code) return std::unexpected(json_error(400, "code is required"));
  return std::move(*code);
}

// The refusal for an attempt that is not right; nothing for the right code.
std::optional<Reply> refusal(const Attempt& attempt) {
  if (const auto* blocked = std::get_if<Blocked>(&attempt)) {
    Reply reply = json_error(429, "too many wrong codes; wait a minute");
    reply.set_header("retry-after", std::to_string(blocked->retry_after));
    return reply;
  }
  if (std::holds_alternative<Closed>(attempt)) {
    return json_error(403, "pairing is not open: press \"Pair a website\" in the Tessarin app");
  }
  if (std::holds_alternative<Wrong>(attempt)) return json_error(401, "wrong code");
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<Reply> handle_pair(BridgeState state, Request request) {
  std::string origin = readable_header(request.origin).value_or("");
  auto reading = read_body_with(state.blocking, request.body, sent_code);
  const std::expected<std::string, Reply> sent = co_await std::move(reading);
  if (!sent) co_return sent.error();
  const Attempt attempt =
      state.core->pairing.with([&](PairingWindow& window) { return judge(window, *sent, state.now()); });
  if (auto refused = refusal(attempt)) co_return std::move(*refused);
  auto pairing = pair_site(std::move(state), std::move(origin));
  co_return co_await std::move(pairing);
}

}  // namespace tessarin::bridge
