// Model file benchmarks: hashing a 1 GiB file against `openssl dgst -sha256` on the same file, and a
// 1 GiB download from the local file server against `curl -o` from the same server. Each pair runs in
// the same process and run; the ratios (ours over the reference, by speed) and the peak memory of each
// side are printed at the end. Goals: hashing at least 0.9 of openssl's speed, downloading at least 1.0
// of curl's (our download also flushes the file to disk before it ends; curl's does not).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/hash.h"
#include "fakes/https_test_server.h"
#include "models/download_transfer.h"
#include "models/http_client.h"

extern char** environ;

namespace tessarin {
namespace {

constexpr uint64_t kFileBytes = 1ull << 30;

std::filesystem::path work_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessarin-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

std::filesystem::path model_file() { return work_dir() / "model.gguf"; }

void write_model_file() {
  std::ofstream out(model_file(), std::ios::binary);
  std::vector<char> piece(1 << 20);
  uint64_t state = 88172645463325252ull;
  for (uint64_t written = 0; written < kFileBytes; written += piece.size()) {
    for (char& c : piece) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      c = static_cast<char>(state);
    }
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  }
}

testing::HttpsTestServer& file_server() {
  static testing::HttpsTestServer server(work_dir(), testing::HttpsTestServer::Scheme::kHttp);
  static const bool is_ready = [] {
    testing::HttpsTestServer::Response response;
    response.body_file = model_file();
    response.serve_ranges = true;
    server.respond("/model.gguf", response);
    return true;
  }();
  (void)is_ready;
  return server;
}

// The peak resident memory of this process since the last reset, in MiB (VmHWM).
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs a program to its end; returns the child's peak resident memory in MiB.
double run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::map<std::string, double> g_peak_mib;

void BM_HashFile(benchmark::State& state) {
  reset_peak_rss();
  for (auto _ : state) {
    auto digest = sha256_file(model_file());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  g_peak_mib["hash"] = peak_rss_mib();
}

void BM_OpensslDgst(benchmark::State& state) {
  double peak = 0;
  for (auto _ : state) peak = std::max(peak, run_program({"openssl", "dgst", "-sha256", model_file().string()}));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  g_peak_mib["openssl"] = peak;
}

void BM_Download(benchmark::State& state) {
  auto client = models::HttpClient::create({"bench", std::chrono::seconds(20), {}}).value();
  const std::atomic<bool> cancel{false};
  const models::TransferJob job{file_server().url("/model.gguf"), work_dir() / "ours.gguf.part", 0, kFileBytes};
  reset_peak_rss();
  for (auto _ : state) {
    models::DownloadReporter reporter({"base", models::DownloadPhase::kChecking, 0, kFileBytes, 0, std::nullopt}, {});
    auto written = models::transfer_to_part_file(*client, job, cancel, reporter, {});
    if (!written || *written != kFileBytes) state.SkipWithError("the download failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  g_peak_mib["download"] = peak_rss_mib();
  std::filesystem::remove(job.part);
}

void BM_CurlOutput(benchmark::State& state) {
  const std::string out = (work_dir() / "curl.gguf").string();
  double peak = 0;
  for (auto _ : state) {
    peak = std::max(peak, run_program({"curl", "-s", "-o", out, file_server().url("/model.gguf")}));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  g_peak_mib["curl"] = peak;
  std::filesystem::remove(out);
}

BENCHMARK(BM_HashFile)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslDgst)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlOutput)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each run's time so that the pairs can be compared after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) seconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // Ours over the reference by speed: above 1 means faster than the reference; 0 when either did not run.
  double speed_ratio(const std::string& ours, const std::string& reference) const {
    if (!seconds_.contains(ours) || !seconds_.contains(reference)) return 0;
    return seconds_.at(reference) / seconds_.at(ours);
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace
}  // namespace tessarin

int main(int argc, char** argv) {
  using namespace tessarin;
  benchmark::Initialize(&argc, argv);
  write_model_file();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nhashing 1 GiB: %.2f of openssl dgst -sha256's speed (goal >= 0.9); peak memory %.1f MiB (openssl %.1f MiB)\n",
              reporter.speed_ratio("BM_HashFile", "BM_OpensslDgst"), g_peak_mib["hash"], g_peak_mib["openssl"]);
  std::printf("downloading 1 GiB: %.2f of curl -o's speed (goal >= 1.0); peak memory %.1f MiB (curl %.1f MiB)\n",
              reporter.speed_ratio("BM_Download", "BM_CurlOutput"), g_peak_mib["download"], g_peak_mib["curl"]);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(work_dir(), ignored);
  return 0;
}
