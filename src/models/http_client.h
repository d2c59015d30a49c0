// The program's outward HTTP client, over libcurl: the model list fetch and the model downloads. One
// client is built at start-up (create_core) and shared through the Core. It holds only its settings and
// every request runs on a transfer handle of its own, so any number of threads may use it at once.
//
// Requests block the calling thread for the whole exchange: call them on the blocking pool, never on an
// async worker.
//
// libcurl's process-wide set-up (curl_global_init) runs exactly once, when the first client is created,
// which create_core does on the start-up thread before any transfer exists. libcurl (7.84 and later)
// makes that call thread-safe, and a function-local static makes it happen once. It is never undone:
// curl_global_cleanup at exit could race with a transfer still running on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tessarin::models {

struct HttpClientOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{20'000};
  // Tests only: verify servers against the certificates in this PEM file (the tests' own authority)
  // in place of the system's bundle. Verification itself is never turned off.
  std::filesystem::path ca_file_for_testing;
};

// The status and header lines of the final response (after any redirects).
struct HttpResponseHead {
  long status = 0;
  std::string url;  // the address that gave this response
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::optional<uint64_t> content_length;  // the declared body length, when the server gave one

  // The value of the last header called `name` (ASCII letter case ignored), or nullptr.
  [[nodiscard]] const std::string* header(std::string_view name) const;
};

struct HttpRequest {
  std::string url;
  // Bound on the whole exchange, body included; none means no bound beyond the connect time-out.
  std::optional<std::chrono::milliseconds> timeout;
  // Called once, when the head of the final response has arrived. An error stops the transfer at once
  // (the body is not read) and becomes the request's result.
  std::function<Result<void>(const HttpResponseHead&)> on_head;
  // Called for each piece of the body, in order. An error stops the transfer and becomes the result.
  std::function<Result<void>(std::string_view piece)> on_body;
  // Extra request headers, sent as given (also to the target of a redirect).
  std::vector<std::pair<std::string, std::string>> headers;
  // Called about every tick_interval while the request runs, also while nothing arrives (a stalled
  // server), so that a caller can give up on its own terms. An error stops the transfer at once and
  // becomes the result.
  std::function<Result<void>()> on_tick;
  std::chrono::milliseconds tick_interval{1000};
  // Size of the pieces libcurl hands to on_body at most (its default is 16 KiB); larger pieces mean
  // fewer writes for a big file. Memory stays bounded by this size whatever the server sends.
  std::optional<size_t> receive_buffer_bytes;
};

class HttpClient {
 public:
  // Fails when libcurl cannot be set up; create_core treats that as fatal.
  [[nodiscard]] static Result<std::shared_ptr<const HttpClient>> create(HttpClientOptions options);

  // Sends GET `request.url`, follows up to 10 redirects, and hands the final response to the callbacks.
  // Gives the head once the whole body has been handed over. A status of 400 or more is not a failure
  // here (see http_status_error). Failures, besides a callback's own error:
  //   "builder error": the address cannot be parsed, or is not http or https;
  //   "error sending request for url (URL)": anything before the final head arrives (no connection,
  //     refused, TLS failure, time-out);
  //   "error reading response body for url (URL)": a failure after the head (cut connection, time-out).
  [[nodiscard]] Result<HttpResponseHead> get(const HttpRequest& request) const;

  // A client with the same settings that verifies servers against `ca_file` (see the option above).
  [[nodiscard]] std::shared_ptr<const HttpClient> with_ca_file_for_testing(std::filesystem::path ca_file) const;

  [[nodiscard]] const HttpClientOptions& options() const { return options_; }

 private:
  explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
  HttpClientOptions options_;
};

// For a status of 400 to 599: "HTTP status client error (404 Not Found) for url (URL)", or "server
// error" for 500 and above; nothing for any other status.
[[nodiscard]] std::optional<std::string> http_status_error(const HttpResponseHead& head);

}  // namespace tessarin::models
