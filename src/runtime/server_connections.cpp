#include "runtime/server_connections.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "runtime/server_stream.h"

namespace tessarin::runtime {
namespace {

namespace asio = boost::asio;

// Whether the server has closed the connection (or sent bytes nobody asked for) while it was idle: a
// look at the socket that does not wait and takes nothing from it.
bool peer_is_gone(ServerStream& idle) {
  auto& socket = idle.stream.socket();
  boost::system::error_code error;
  socket.non_blocking(true, error);
  if (error) return true;
  char byte = 0;
  socket.receive(asio::buffer(&byte, 1), asio::ip::tcp::socket::message_peek, error);
  const bool is_gone = error != asio::error::would_block;
  socket.non_blocking(false, error);
  return is_gone;
}

}  // namespace

struct ServerConnections::State {
  struct Idle {
    uint64_t id = 0;
    std::string base_url;
    std::string key;
    std::unique_ptr<ServerStream> stream;
    std::unique_ptr<asio::steady_timer> expiry;  // on the stream's executor
  };

  explicit State(std::chrono::milliseconds limit) : idle_limit(limit) {}

  const std::chrono::milliseconds idle_limit;
  mutable std::mutex mutex;
  std::vector<Idle> idle;  // oldest first
  uint64_t next_id = 0;
};

ServerConnections::ServerConnections(std::chrono::milliseconds idle_limit)
    : state_(std::make_shared<State>(idle_limit)) {}

ServerConnections::~ServerConnections() = default;

std::unique_ptr<ServerStream> ServerConnections::take(std::string_view base_url, std::string_view key,
                                                      const asio::any_io_executor& executor) {
  for (;;) {
    State::Idle found;
    {
      std::lock_guard held(state_->mutex);
      auto& idle = state_->idle;
      const auto match = std::find_if(idle.rbegin(), idle.rend(), [&](const State::Idle& entry) {
        return entry.base_url == base_url && entry.key == key && entry.stream->stream.get_executor() == executor;
      });
      if (match == idle.rend()) return nullptr;
      found = std::move(*match);
      idle.erase(std::next(match).base());
    }
    // Dropping `found.expiry` withdraws its wait; the caller runs on the timer's executor.
    if (!peer_is_gone(*found.stream)) return std::move(found.stream);
  }
}

void ServerConnections::give_back(std::string base_url, std::string key, std::unique_ptr<ServerStream> stream) {
  stream->stream.expires_never();
  auto expiry = std::make_unique<asio::steady_timer>(stream->stream.get_executor(), state_->idle_limit);
  asio::steady_timer& timer = *expiry;
  State::Idle dropped;
  uint64_t id = 0;
  {
    std::lock_guard held(state_->mutex);
    id = ++state_->next_id;
    if (state_->idle.size() >= kMaxIdle) {
      dropped = std::move(state_->idle.front());
      state_->idle.erase(state_->idle.begin());
    }
    state_->idle.push_back({id, std::move(base_url), std::move(key), std::move(stream), std::move(expiry)});
    // Started under the lock, so that no take() can drop the timer before its wait begins.
    timer.async_wait([weak = std::weak_ptr<State>(state_), id](const boost::system::error_code& error) {
      if (error) return;  // taken, or dropped with the pool
      const auto state = weak.lock();
      if (!state) return;
      State::Idle expired;
      std::lock_guard expiring(state->mutex);
      const auto entry = std::find_if(state->idle.begin(), state->idle.end(),
                                      [id](const State::Idle& idle) { return idle.id == id; });
      if (entry == state->idle.end()) return;
      expired = std::move(*entry);
      state->idle.erase(entry);
    });
  }
}

void ServerConnections::drop_idle() {
  std::vector<State::Idle> dropped;
  std::lock_guard held(state_->mutex);
  dropped.swap(state_->idle);
}

std::size_t ServerConnections::idle_count() const {
  std::lock_guard held(state_->mutex);
  return state_->idle.size();
}

}  // namespace tessarin::runtime
