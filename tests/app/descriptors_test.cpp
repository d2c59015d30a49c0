// No descriptor of ours reaches a process that someone else starts. The web view starts its helper
// processes with a launcher that keeps every descriptor not marked close-on-exec; posix_spawn does the
// same, so a child started with it while the program's descriptors are open shows what they would get.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/inheritable_descriptors.h"
#include "bridge/server.h"
#include "core/core.h"
#include "models/http_client.h"
#include "models/part_file.h"
#include "platform/child_process.h"
#include "platform/private_socket.h"
#include "platform/single_instance.h"
#include "runtime/server_http.h"
#include "support/core_executor.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tessarin {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Descriptor number -> what it is ("socket:[123]", a path), for the descriptors above standard error.
using DescriptorTable = std::map<int, std::string>;

// What `ls -l /proc/self/fd` printed, without the standard ones and the listing's own descriptor.
DescriptorTable parse_listing(const std::string& listing) {
  DescriptorTable table;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const auto number_start = line.rfind(' ', arrow - 1) + 1;
    const int fd = std::stoi(line.substr(number_start, arrow - number_start));
    std::string target = line.substr(arrow + 4);
    if (fd > 2 && !target.starts_with("/proc/")) table[fd] = std::move(target);
  }
  return table;
}

DescriptorTable inheritable_table() {
  DescriptorTable table;
  for (const int fd : inheritable_descriptors()) {
    char target[512];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n > 0) table[fd] = std::string(target, static_cast<size_t>(n));
  }
  return table;
}

// The descriptors a child started by posix_spawn (which keeps all but close-on-exec ones) finds open.
DescriptorTable descriptors_of_a_spawned_child(const std::filesystem::path& listing_file) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, listing_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const char* argv[] = {"ls", "-l", "/proc/self/fd", nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, "/bin/ls", &actions, nullptr, const_cast<char**>(argv), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("posix_spawn failed");
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return parse_listing(testing::read_file(listing_file));
}

// A connection made by the test itself, close-on-exec like everything of ours.
tcp::socket connect_privately(asio::io_context& io, uint16_t port) {
  tcp::socket socket(io);
  if (platform::open_private(socket, tcp::v4())) throw std::runtime_error("socket");
  socket.connect({asio::ip::address_v4::loopback(), port});
  return socket;
}

// Waits for the next connection to `acceptor` and keeps it, close-on-exec.
platform::UniqueFd accept_privately(tcp::acceptor& acceptor) {
  platform::UniqueFd fd(::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd.valid()) throw std::runtime_error("accept4");
  return fd;
}

TEST(Descriptors, NoneOfOursReachesAProcessStartedMeanwhile) {
  // Whatever the test runner left open to us is not ours.
  const DescriptorTable before = inheritable_table();

  testing::TempDir dir;
  testing::RecordingSink sink;
  auto core = core::create_core(
      {"0.3.1", dir / "data", dir / "app" / "llama", dir / "app", sink.sink(), testing::core_executor()});
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });

  // The bridge's listening socket, and one connection it has accepted and keeps open after a reply.
  bridge::BridgeOptions options;
  options.first_port = 0;
  options.last_port = 0;
  bridge::start_bridge(io.get_executor(), core, options);
  const auto bridge_port = core::bridge_port(*core);
  ASSERT_TRUE(bridge_port);
  tcp::socket page = connect_privately(io, *bridge_port);
  const std::string host = "127.0.0.1:" + std::to_string(*bridge_port);
  asio::write(page, asio::buffer("GET /v1/status HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
  asio::streambuf reply;
  asio::read_until(page, reply, "\r\n\r\n");

  // The single-instance lock and socket, a model server log and a download's part file.
  auto instance = platform::acquire_single_instance("app.tessarin.desktop.descriptors-test");
  ASSERT_TRUE(instance);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::SingleInstancePrimary>>(*instance));
  auto log = platform::open_child_output(dir / "server.log", platform::OutputMode::kAppend);
  ASSERT_TRUE(log);
  auto part = models::PartFile::open(dir / "model.gguf.part", models::PartFile::Mode::kAppend);
  ASSERT_TRUE(part);

  // A download and a request to the model server, each waiting for its answer on a connection of its own.
  tcp::acceptor remote(io);
  ASSERT_FALSE(platform::open_private(remote, tcp::v4()));
  remote.bind({asio::ip::address_v4::loopback(), 0});
  remote.listen();
  const std::string remote_url = "http://127.0.0.1:" + std::to_string(remote.local_endpoint().port());
  std::thread download([&] {
    models::HttpRequest request;
    request.url = remote_url + "/model.gguf";
    request.timeout = 60s;
    (void)core->http_client->get(request);
  });
  auto asked = asio::co_spawn(io, runtime::exchange_with_server(nullptr, remote_url, "/health", std::nullopt, std::nullopt, 60s),
                              asio::use_future);
  std::vector<platform::UniqueFd> waiting;
  waiting.push_back(accept_privately(remote));
  waiting.push_back(accept_privately(remote));

  const DescriptorTable child = descriptors_of_a_spawned_child(dir / "listing.txt");

  waiting.clear();  // both requests fail now
  download.join();
  EXPECT_FALSE(asked.get());

  std::vector<std::string> ours;
  for (const auto& [fd, target] : child) {
    const auto was = before.find(fd);
    if (was == before.end() || was->second != target) ours.push_back(std::to_string(fd) + " -> " + target);
  }
  EXPECT_THAT(ours, ::testing::IsEmpty());

  page.close();
  work.reset();
  io.stop();
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace tessarin
