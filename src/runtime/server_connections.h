// Kept-alive connections to the model server, shared by the calls of plan generation, so that a plan does
// not open a new TCP connection for each of its calls. A connection comes back only after a complete
// exchange; one left idle for more than the idle limit is closed (the server closes its own after 5 s, so
// ours goes first); and each is kept under the server address and key it was opened with, so that a
// restarted server (another port, another key) never gets a connection of an earlier launch.
//
// Thread-safety: every member may be called from any thread. A connection is lent to one call at a time,
// and only to a call that runs on the executor it was opened on, the one its I/O and idle timer use.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

namespace tessarin::runtime {

// One open connection to a model server; defined with the HTTP code (server_stream.h).
struct ServerStream;

class ServerConnections {
 public:
  static constexpr std::chrono::milliseconds kIdleLimit{4'000};
  static constexpr std::size_t kMaxIdle = 4;

  explicit ServerConnections(std::chrono::milliseconds idle_limit = kIdleLimit);
  ~ServerConnections();
  ServerConnections(const ServerConnections&) = delete;
  ServerConnections& operator=(const ServerConnections&) = delete;

  // The most recently returned idle connection to `base_url` with `key` on `executor`, no longer in the
  // pool; nothing when there is none. One the server has closed meanwhile is dropped, not handed out.
  [[nodiscard]] std::unique_ptr<ServerStream> take(std::string_view base_url, std::string_view key,
                                                   const boost::asio::any_io_executor& executor);

  // Keeps `stream` after a complete exchange, and closes it once it has been idle for the idle limit.
  // The oldest idle connection is closed when more than kMaxIdle would be kept.
  void give_back(std::string base_url, std::string key, std::unique_ptr<ServerStream> stream);

  // Closes every idle connection: for a server that has gone. Their executors must still exist.
  void drop_idle();

  [[nodiscard]] std::size_t idle_count() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // the idle timers hold it weakly: one may fire after the pool is gone
};

}  // namespace tessarin::runtime
