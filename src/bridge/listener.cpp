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
    if (!ec) return acceptor;
    last_error = error_text(ec);
  }
  return std::nullopt;
}

// Counts open connections. Touched only on `strand`, where the accept loop runs, so that a connection
// that ends between the loop's check and its wait still wakes it.
struct ConnectionGate {
  ConnectionGate(asio::strand<asio::any_io_executor> s, size_t max) : strand(s), slot_freed(s), limit(max) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer slot_freed;
  size_t open = 0;
  size_t limit;
};

// Errors after which the listener itself is unusable; anything else (a flood of connections using up the
// file descriptors, a client that gave up before it was accepted) passes.
bool listener_broken(const boost::system::error_code& ec) {
  return ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
         ec == asio::error::invalid_argument || ec == asio::error::not_socket;
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<const Router> router,
                                  std::shared_ptr<ConnectionGate> gate, asio::any_io_executor connections) {
  constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
  std::optional<boost::system::error_code> reported;
  asio::steady_timer pause(gate->strand);
  for (;;) {
    while (gate->open >= gate->limit) {
      gate->slot_freed.expires_at(asio::steady_timer::time_point::max());
      co_await gate->slot_freed.async_wait(kUse);
    }
    // Each connection runs on a strand of its own, so that its stream's time-out never races its reads.
    auto connection_strand = asio::make_strand(connections);
    auto [ec, socket] = co_await platform::accept_private(acceptor, connection_strand);
    if (ec) {
      if (listener_broken(ec)) {
        write_stderr_line("bridge stopped: " + error_text(ec));
        co_return;
      }
      if (reported != ec) write_stderr_line("bridge: accepting a connection failed, retrying: " + error_text(ec));
      reported = ec;
      pause.expires_after(kAcceptRetryPause);
      co_await pause.async_wait(kUse);
      continue;
    }
    reported.reset();
    ++gate->open;
    asio::co_spawn(connection_strand, serve_connection(std::move(socket), router), [gate](std::exception_ptr error) {
      if (error) {
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          write_stderr_line(std::string("bridge connection: ") + e.what());
        }
      }
      asio::post(gate->strand, [gate] {
        --gate->open;
        gate->slot_freed.cancel();
      });
    });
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
  auto router = std::make_shared<const Router>(Router{
      BridgeState{core, port, options.now}, bridge_routes(), options.header_timeout, options.body_timeout});
  core->bridge_port.with([&](std::optional<uint16_t>& stored) { stored = port; });
  if (core->events) core->events("changed", nlohmann::json::object());

  auto gate = std::make_shared<ConnectionGate>(asio::make_strand(executor), options.max_connections);
  asio::co_spawn(gate->strand, accept_loop(std::move(*acceptor), std::move(router), gate, executor),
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
