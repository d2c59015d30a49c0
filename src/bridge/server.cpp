// Binding the bridge's port and the accept loop (start_bridge in server.h).
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/stderr_line.h"
#include "bridge/connection_table.h"
#include "bridge/server.h"
#include "bridge/session.h"
#include "core/core.h"
#include "platform/private_socket.h"

namespace tessarin::bridge {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr int kBacklog = 128;
constexpr auto kAcceptRetryPause = 100ms;
constexpr size_t kAcceptBatch = 64;

std::string error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

// SO_REUSEADDR lets a restarted program bind over its old connections in TIME_WAIT; on Linux it never
// lets two sockets listen on one port.
std::optional<tcp::acceptor> bind_first_free(const asio::any_io_executor& executor, const BridgeOptions& options,
                                             std::optional<std::string>& last_error) {
  for (unsigned port = options.first_port; port <= options.last_port; ++port) {
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec = platform::open_private(acceptor, tcp::v4());
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind({asio::ip::address_v4::loopback(), static_cast<uint16_t>(port)}, ec);
    if (!ec) acceptor.listen(kBacklog, ec);
    if (!ec) acceptor.non_blocking(true, ec);
    if (!ec) return acceptor;
    last_error = error_text(ec);
  }
  return std::nullopt;
}

// The connections' strand and their table. Every connection runs on this one strand, the accept loop
// too, so the table needs no lock, and a connection closed to make room is closed from its own strand.
struct Listener {
  explicit Listener(asio::strand<asio::any_io_executor> s, size_t max)
      : strand(s), slot_freed(s), table(std::make_shared<ConnectionTable>(max)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer slot_freed;  // cancelled whenever a connection ends or begins to wait on its client
  std::shared_ptr<ConnectionTable> table;
};

// Errors after which the listener itself is unusable; anything else (a flood of connections using up the
// file descriptors, a client that gave up before it was accepted) passes.
bool listener_broken(const boost::system::error_code& ec) {
  return ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
         ec == asio::error::invalid_argument || ec == asio::error::not_socket;
}

// At the cap, closes the connection that has waited longest on its client; when every connection is at
// work, waits until one ends or waits on its client again.
asio::awaitable<void> make_room(Listener& listener) {
  while (listener.table->full() && !listener.table->close_longest_waiting()) {
    listener.slot_freed.expires_at(asio::steady_timer::time_point::max());
    co_await listener.slot_freed.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

void serve(tcp::socket socket, std::shared_ptr<const Router> router, std::shared_ptr<Listener> listener) {
  auto entry = listener->table->add();
  asio::co_spawn(listener->strand, serve_connection(std::move(socket), std::move(router), std::move(entry)),
                 [listener](std::exception_ptr error) {
                   if (error) {
                     try {
                       std::rethrow_exception(error);
                     } catch (const std::exception& e) {
                       write_stderr_line(std::string("bridge connection: ") + e.what());
                     }
                   }
                   listener->slot_freed.cancel();
                 });
}

// Takes what the listen queue holds, up to a batch, without waiting for the listener again between
// connections: under a flood, the kernel drops new connections (a browser's too) while the queue is full.
// The error that stopped it; none when the queue ran empty or the batch is done.
asio::awaitable<boost::system::error_code> accept_queued(tcp::acceptor& acceptor, std::shared_ptr<const Router> router,
                                                         std::shared_ptr<Listener> listener) {
  for (size_t taken = 0; taken < kAcceptBatch; ++taken) {
    tcp::socket socket(listener->strand);
    const boost::system::error_code ec = platform::accept_pending(acceptor, socket);
    if (ec == asio::error::would_block) co_return boost::system::error_code{};
    if (ec) co_return ec;
    co_await make_room(*listener);
    serve(std::move(socket), router, listener);
  }
  co_return boost::system::error_code{};
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<const Router> router,
                                  std::shared_ptr<Listener> listener) {
  constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
  std::optional<boost::system::error_code> reported;
  asio::steady_timer pause(listener->strand);
  for (;;) {
    auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, kUse);
    if (!ec) {
      auto accepting = accept_queued(acceptor, router, listener);
      ec = co_await std::move(accepting);
    }
    if (!ec) {
      reported.reset();
      continue;
    }
    if (listener_broken(ec)) {
      write_stderr_line("bridge stopped: " + error_text(ec));
      co_return;
    }
    if (reported != ec) write_stderr_line("bridge: accepting a connection failed, retrying: " + error_text(ec));
    reported = ec;
    pause.expires_after(kAcceptRetryPause);
    co_await pause.async_wait(kUse);
  }
}

}  // namespace

void start_bridge(const asio::any_io_executor& executor, std::shared_ptr<core::Core> core, BridgeOptions options) {
  std::optional<std::string> last_error;
  std::optional<tcp::acceptor> acceptor = bind_first_free(executor, options, last_error);
  if (!acceptor) {
    write_stderr_line("bridge: no free port in " + std::to_string(options.first_port) +
                      "..=" + std::to_string(options.last_port) + ": " + last_error.value_or("no free port"));
    return;
  }
  const uint16_t port = acceptor->local_endpoint().port();
  BridgeState state{.core = core, .port = port, .now = options.now, .blocking = options.blocking};
  auto router = std::make_shared<const Router>(Router{std::move(state), bridge_routes(), options.first_byte_timeout,
                                                      options.header_timeout, options.body_timeout,
                                                      options.write_timeout, options.write_progress_limit});
  core->bridge_port.with([&](std::optional<uint16_t>& stored) { stored = port; });
  core::emit(*core, core::Event::kChanged);

  auto listener = std::make_shared<Listener>(asio::make_strand(executor), options.max_connections);
  listener->table->on_waiting([weak = std::weak_ptr<Listener>(listener)] {
    if (auto alive = weak.lock()) alive->slot_freed.cancel();
  });
  asio::co_spawn(listener->strand, accept_loop(std::move(*acceptor), std::move(router), listener),
                 [](std::exception_ptr error) {
                   if (!error) return;
                   try {
                     std::rethrow_exception(error);
                   } catch (const std::exception& e) {
                     write_stderr_line(std::string("bridge stopped: ") + e.what());
                   }
                 });
}

}  // namespace tessarin::bridge
