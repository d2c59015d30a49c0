/*
 * Wraps libcurl for the downloader's GET requests. HttpClient::get normalises the address, sets up
 * an easy handle whose header and body callbacks share one Transfer record, and drives it through
 * perform_with_ticks, which calls the request's on_tick between waits. on_header_line collects
 * each response head but passes only the final one, after redirects and interim answers, to
 * on_head; on_body_piece forwards only that response's body. A callback's error is parked in
 * Transfer::stopped, makes libcurl stop, and is what get returns ahead of any libcurl code.
 */
#include "models/http_client.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include "base/ascii.h"
#include "base/inheritable_descriptors.h"
#include "models/http_status.h"

namespace tessarin::models {
namespace {

// Runs curl_global_init once for the process (see the header for why here and why never undone).
CURLcode global_init_once() {
  // A function-local static is initialised once even with concurrent callers; a failed code is
  // kept and returned on every later call.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Trailing CR and LF are trimmed too, since libcurl hands over header lines with their line end.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The address in its normal written form ("https://host/" for "https://host"), or nothing when it
// cannot be parsed.
std::optional<std::string> normalised_url(const std::string& url) {
  // c_str() would end the address at an embedded NUL, so such input is refused rather than cut
  // short.
  if (url.find('\0') != std::string::npos) return std::nullopt;
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return std::nullopt;
  std::optional<std::string> out;
  char* text = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    out = text;
  }
  curl_free(text);
  curl_url_cleanup(parsed);
  return out;
}

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
  const HttpRequest& request;
  CURL* handle;
  HttpResponseHead head;       // the response being received
  // Set at the final head's blank line; only from then on is the body forwarded.
  bool has_final_head = false;
  std::optional<Error> stopped;  // a callback's error, which ends the transfer
};

bool is_followed_redirect(long status, const HttpResponseHead& head) {
  const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  // libcurl does not follow a redirect that has no Location, so that head counts as the final
  // response.
  return redirect && head.header("Location") != nullptr;
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (transfer.has_final_head) return length;  // trailers
  const std::string_view line = trim_blanks(std::string_view(data, length));
  if (line.starts_with("HTTP/")) {  // a new response begins: interim and redirect heads are dropped
    transfer.head = HttpResponseHead{};
    return length;
  }
  if (!line.empty()) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    const std::string_view name = trim_blanks(line.substr(0, colon));
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    // Kept in arrival order with duplicates, and header() returns the last one.
    transfer.head.headers.emplace_back(name, value);
    if (equal_ignoring_ascii_case(name, "Content-Length")) {
      uint64_t declared = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), declared);
      if (error == std::errc{} && end == value.data() + value.size()) {
        transfer.head.content_length = declared;
      } else {
        // An unparsable value, e.g. "12abc", clears any earlier Content-Length instead of keeping
        // it.
        transfer.head.content_length.reset();
      }
    }
    return length;
  }
  // The blank line that ends a head. Interim (1xx, and a proxy's CONNECT answer, which reads as 0)
  // and followed redirects are not the final response.
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  // A 100 Continue, or a 302 with Location, returns here, and the next "HTTP/" line starts a fresh
  // head.
  if (status < 200 || is_followed_redirect(status, transfer.head)) return length;
  transfer.head.status = status;
  char* effective_url = nullptr;
  curl_easy_getinfo(transfer.handle, CURLINFO_EFFECTIVE_URL, &effective_url);
  // After redirects this is the address that answered, used in later error texts.
  if (effective_url != nullptr) transfer.head.url = effective_url;
  transfer.has_final_head = true;
  if (transfer.request.on_head) {
    if (auto accepted = transfer.request.on_head(transfer.head); !accepted) {
      transfer.stopped = accepted.error();
      return 0;  // anything but `length` makes libcurl stop
    }
  }
  return length;
}

size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  // Bodies of skipped heads, such as a redirect page, are swallowed by returning their full
  // length.
  if (!transfer.has_final_head || !transfer.request.on_body) return length;
  if (auto accepted = transfer.request.on_body(std::string_view(data, length)); !accepted) {
    transfer.stopped = accepted.error();
    return 0;
  }
  return length;
}

// libcurl opens its connections without close-on-exec; a process started meanwhile would hold them.
curl_socket_t open_private_socket(void* /*user*/, curlsocktype /*purpose*/, curl_sockaddr* address) {
  // SOCK_CLOEXEC sets the flag at creation, leaving no moment in which another thread's exec could
  // inherit the socket.
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

struct EasyHandle {
  CURL* handle = curl_easy_init();
  // Cleans up on every return path of get.
  ~EasyHandle() { curl_easy_cleanup(handle); }
};

struct HeaderList {
  curl_slist* list = nullptr;
  // libcurl uses the header list without copying it, so it must stay alive until the transfer has
  // finished.
  ~HeaderList() { curl_slist_free_all(list); }
};

// Runs the transfer through a multi handle so that the wait for data wakes up at least every tick and
// on_tick can stop it; curl_easy_perform would block until bytes arrive or the connection ends.
CURLcode perform_with_ticks(CURL* easy, Transfer& transfer) {
  // The multi handle makes a socket pair for its wake-ups, without close-on-exec.
  const auto inheritable = inheritable_descriptors();
  CURLM* multi = curl_multi_init();
  // Descriptors absent from the snapshot, i.e. those curl_multi_init just opened, get
  // close-on-exec.
  close_on_exec_since(inheritable);
  if (multi == nullptr || curl_multi_add_handle(multi, easy) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_OUT_OF_MEMORY;
  }
  // At least 1 ms: a tick_interval of 0 would make the poll return at once and spin.
  const int tick_ms = static_cast<int>(std::max<int64_t>(1, transfer.request.tick_interval.count()));
  CURLcode result = CURLE_OK;
  int running = 1;
  for (;;) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    if (running == 0) {
      int queued = 0;
      if (CURLMsg* message = curl_multi_info_read(multi, &queued); message && message->msg == CURLMSG_DONE) {
        // Without a DONE message the result stays CURLE_OK, and get then decides by whether a
        // final head arrived.
        result = message->data.result;
      }
      break;
    }
    // on_tick runs on every round, after a burst of data as well as after an idle wait.
    if (transfer.request.on_tick) {
      if (auto go_on = transfer.request.on_tick(); !go_on) {
        transfer.stopped = go_on.error();
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
    }
    // Waits up to one tick for socket activity, so on_tick runs at least about once per tick.
    if (curl_multi_poll(multi, nullptr, 0, tick_ms, nullptr) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
  }
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  return result;
}

}  // namespace

const std::string* HttpResponseHead::header(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    // Names compare ignoring ASCII case, the last duplicate wins, and nullptr means absent.
    if (equal_ignoring_ascii_case(it->first, name)) return &it->second;
  }
  return nullptr;
}

Result<std::shared_ptr<const HttpClient>> HttpClient::create(HttpClientOptions options) {
  // Checked for each new client, though curl_global_init itself ran only once.
  if (const CURLcode code = global_init_once(); code != CURLE_OK) return fail(curl_easy_strerror(code));
  // A throwaway handle proves that handles can be made before any client exists.
  EasyHandle probe;
  if (probe.handle == nullptr) return fail("cannot create a transfer handle");
  return std::shared_ptr<const HttpClient>(new HttpClient(std::move(options)));
}

std::shared_ptr<const HttpClient> HttpClient::with_ca_file_for_testing(std::filesystem::path ca_file) const {
  // The original client keeps its options; the copy differs only in the CA file.
  HttpClientOptions options = options_;
  options.ca_file_for_testing = std::move(ca_file);
  return std::shared_ptr<const HttpClient>(new HttpClient(std::move(options)));
}

namespace {

bool set_options(CURL* h, const HttpClientOptions& options, const HttpRequest& request, const std::string& url,
                 Transfer* transfer) {
  // The && chain stops at the first rejected option, and any rejection becomes get's "builder
  // error".
  bool set = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
             // A redirect may never leave https: the list and the model files must come over it.
             curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&  // no SIGALRM in a threaded program
             curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_private_socket) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str()) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())) ==
                 CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_HEADERDATA, transfer) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_piece) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_WRITEDATA, transfer) == CURLE_OK;
  if (set && request.receive_buffer_bytes) {
    set = curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(*request.receive_buffer_bytes)) == CURLE_OK;
  }
  if (set && request.timeout) {
    set = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count())) == CURLE_OK;
  }
  // CAPATH is cleared so that the test CA file is the only trust source.
  if (set && !options.ca_file_for_testing.empty()) {
    set = curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file_for_testing.c_str()) == CURLE_OK &&
          curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  return set;
}

}  // namespace

Result<HttpResponseHead> HttpClient::get(const HttpRequest& request) const {
  const auto url = normalised_url(request.url);
  if (!url || !(url->starts_with("https://") || url->starts_with("http://"))) return fail("builder error");
  EasyHandle easy;
  Transfer transfer{request, easy.handle, {}, false, std::nullopt};
  if (easy.handle == nullptr || !set_options(easy.handle, options_, request, *url, &transfer)) {
    return fail("builder error");
  }

  HeaderList extra_headers;
  for (const auto& [name, value] : request.headers) {
    // Values go in as given: "Range" with "bytes=1000-" becomes the line "Range: bytes=1000-".
    const std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(extra_headers.list, line.c_str());
    if (grown == nullptr) return fail("builder error");
    extra_headers.list = grown;
  }
  if (extra_headers.list != nullptr &&
      curl_easy_setopt(easy.handle, CURLOPT_HTTPHEADER, extra_headers.list) != CURLE_OK) {
    return fail("builder error");
  }

  const CURLcode code = perform_with_ticks(easy.handle, transfer);
  if (transfer.stopped) return std::unexpected(*transfer.stopped);
  if (code == CURLE_OK && transfer.has_final_head) return std::move(transfer.head);
  // A head arrived but the body failed, e.g. a dropped connection; the error names the effective
  // address.
  if (transfer.has_final_head) return fail(fmt::format("error reading response body for url ({})", transfer.head.url));
  return fail(fmt::format("error sending request for url ({})", *url));
}

std::optional<std::string> http_status_error(const HttpResponseHead& head) {
  if (head.status < 400 || head.status > 599) return std::nullopt;
  // 404 reads "client" and 503 reads "server"; statuses outside 400–599 give nothing.
  return fmt::format("HTTP status {} error ({}) for url ({})", head.status < 500 ? "client" : "server",
                     http_status_text(head.status), head.url);
}

}  // namespace tessarin::models
