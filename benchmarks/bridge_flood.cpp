// The bridge under hostile load: how long GET /v1/status takes, each on a fresh connection, while
// other clients flood it with idle connections, send their headers one byte at a time, or post long
// bodies. The flooding clients open a new connection for each one the bridge closes, so the bridge stays
// at its cap of 256 throughout. Goal: the 99th percentile under 50 ms in every case.
// Also: how long a body short enough to be parsed on the bridge's own thread holds it, for the worst
// shapes of JSON at that size.
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/async/runtime.h"
#include "base/clock.h"
#include "bridge/json_body.h"
#include "bridge/server.h"
#include "core/core.h"
#include "plan_fixture.h"

namespace tessarin {
namespace {

using namespace std::chrono_literals;
constexpr int kSamples = 1000;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int connect_to(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    std::_Exit(1);
  }
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Sends `request` on a new connection and reads until the bridge closes it; false when no status line
// of a 200 came back.
bool exchange(uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  send_all(fd, request);
  std::string reply;
  char chunk[4096];
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, static_cast<size_t>(n));
  ::close(fd);
  return reply.starts_with("HTTP/1.1 200");
}

// Clients that hold `count` connections open: each sends `opening` once connected, then `step` whenever
// `every` passes, and a new connection replaces each one the bridge closes. Connects without waiting, so
// that a connection the bridge has not taken yet never holds up the others.
class Flood {
 public:
  Flood(uint16_t port, size_t count, std::string opening, std::string step, std::chrono::milliseconds every)
      : port_(port), opening_(std::move(opening)), step_(std::move(step)), thread_([=, this] { run(count, every); }) {}
  ~Flood() {
    stop_ = true;
    thread_.join();
  }
  [[nodiscard]] size_t closed_by_bridge() const { return closed_by_bridge_; }

 private:
  // A connection under way: POLLOUT until it is established, then POLLIN.
  pollfd start_one() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port_);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return {fd, POLLOUT, 0};
  }

  void run(size_t count, std::chrono::milliseconds every) {
    std::vector<pollfd> fds;
    for (size_t i = 0; i < count; ++i) fds.push_back(start_one());
    auto next_step = MonoClock::now() + every;
    while (!stop_) {
      ::poll(fds.data(), fds.size(), 10);
      for (pollfd& p : fds) {
        if (p.revents == 0) continue;
        int error = 0;
        socklen_t length = sizeof error;
        if (p.events == POLLOUT && ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 &&
            (p.revents & POLLOUT) != 0) {
          ::send(p.fd, opening_.data(), opening_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          p.events = POLLIN;
          continue;
        }
        char scratch[4096];
        if (p.events == POLLIN && ::recv(p.fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) continue;
        if (p.events == POLLIN) ++closed_by_bridge_;
        ::close(p.fd);
        p = start_one();
      }
      if (!step_.empty() && MonoClock::now() >= next_step) {
        for (const pollfd& p : fds) {
          if (p.events == POLLIN) ::send(p.fd, step_.data(), step_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        next_step = MonoClock::now() + every;
      }
    }
    for (const pollfd& p : fds) ::close(p.fd);
  }

  uint16_t port_;
  std::string opening_;
  std::string step_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> closed_by_bridge_{0};
  std::thread thread_;
};

// Clients that each post `request` again and again, one request at a time; left running to the end of
// the process, since a post may take long to be answered.
void keep_posting(uint16_t port, size_t clients, const std::string& request) {
  for (size_t i = 0; i < clients; ++i) {
    std::thread([port, request] {
      for (;;) {
        const int fd = connect_to(port);
        send_all(fd, request);
        char scratch[4096];
        while (::recv(fd, scratch, sizeof scratch, 0) > 0) {
        }
        ::close(fd);
      }
    }).detach();
  }
}

struct Spread {
  double median_ms;
  double p99_ms;
  double max_ms;
  int failed;
};

Spread status_latency(uint16_t port) {
  const std::string request = "GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  std::vector<double> millis;
  int failed = 0;
  for (int i = 0; i < kSamples; ++i) {
    const auto start = MonoClock::now();
    if (!exchange(port, request)) ++failed;
    millis.push_back(std::chrono::duration<double, std::milli>(MonoClock::now() - start).count());
  }
  std::ranges::sort(millis);
  return {millis[millis.size() / 2], millis[millis.size() * 99 / 100], millis.back(), failed};
}

void report(const char* load, const Spread& spread, size_t closed) {
  std::printf("status under %s: median %.2f ms, p99 %.2f ms (goal: under 50 ms), max %.2f ms, %d failed, "
              "%zu flood connections closed by the bridge\n",
              load, spread.median_ms, spread.p99_ms, spread.max_ms, spread.failed, closed);
}

// The median and the longest of a few parses of `body` on this thread, as "median/longest ms".
std::string parse_ms(const std::string& body) {
  std::vector<double> millis;
  for (int i = 0; i < 21; ++i) {
    const auto start = MonoClock::now();
    static_cast<void>(bridge::parse_json_body(body));
    millis.push_back(std::chrono::duration<double, std::milli>(MonoClock::now() - start).count());
  }
  std::ranges::sort(millis);
  char text[64];
  std::snprintf(text, sizeof text, "%.2f/%.2f ms", millis[millis.size() / 2], millis.back());
  return text;
}

std::string repeated(std::string_view open, std::string_view item, std::string_view separator, std::string_view close,
                     size_t size) {
  std::string text(open);
  for (size_t i = 0; text.size() + item.size() + separator.size() + close.size() <= size; ++i) {
    if (i > 0) text += separator;
    text += item;
  }
  return text + std::string(close);
}

std::string members(size_t size) {
  std::string text = "{";
  for (size_t i = 0; text.size() + 16 <= size; ++i) text += (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\":{}";
  return text + "}";
}

}  // namespace
}  // namespace tessarin

int main() {
  using namespace tessarin;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);

  const auto dir = std::filesystem::temp_directory_path() / ("tessarin-bench-flood-" + std::to_string(::getpid()));
  Runtime runtime(Runtime::default_worker_threads(), Runtime::kBlockingThreads);
  auto core = core::create_core({"0.3.1", dir / "data", dir / "llama", dir,
                                 [](std::string_view, const nlohmann::json&) {}, runtime.executor()});
  const uint16_t port = start_loopback_bridge(runtime, core);

  const size_t size = bridge::kInlineBodyBytes;
  std::printf("parsing a %zu-byte body, as done on the bridge's thread (median/longest of 21): array of objects %s, "
              "object of objects %s, nested arrays %s, numbers %s\n",
              size, parse_ms(repeated("[", "{}", ",", "]", size)).c_str(), parse_ms(members(size)).c_str(),
              parse_ms(std::string(128, '[') + std::string(128, ']')).c_str(),
              parse_ms(repeated("[", "1.5e300", ",", "]", size)).c_str());

  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string slow_head = "GET /v1/status HTTP/1.1\r\n" + host + "X-Slow: ";
  const auto measure = [port](const char* load, std::initializer_list<const Flood*> floods) {
    std::this_thread::sleep_for(1s);  // the floods reach the cap
    const auto closed = [&] {
      size_t sum = 0;
      for (const Flood* flood : floods) sum += flood->closed_by_bridge();
      return sum;
    };
    const size_t before = closed();
    const Spread spread = status_latency(port);
    report(load, spread, closed() - before);
  };
  measure("no load", {});
  {
    Flood idle(port, 2000, "", "", 0ms);
    measure("2000 idle connections", {&idle});
  }
  {
    Flood slow(port, 300, slow_head, "a", 1000ms);
    measure("300 connections sending their header a byte a second", {&slow});
  }
  {
    Flood idle(port, 2000, "", "", 0ms);
    Flood slow(port, 300, slow_head, "a", 1000ms);
    measure("both at once", {&idle, &slow});
  }
  // Last: these posts may still be parsed when the process ends.
  const std::string objects = repeated("[", "{}", ",", "]", 2'097'152);
  keep_posting(port, 4,
               "POST /v1/pair HTTP/1.1\r\n" + host + "Origin: http://localhost:5173\r\nContent-Length: " +
                   std::to_string(objects.size()) + "\r\n\r\n" + objects);
  measure("4 clients posting 2 MiB arrays of objects", {});
  std::filesystem::remove_all(dir);
  std::fflush(stdout);
  std::_Exit(0);  // the bridge serves until the process ends
}
