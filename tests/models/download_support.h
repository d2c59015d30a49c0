// A Core with a models folder, a local file server and a runtime, for the download tests: starts a
// download as the start command does (a "checking" slot with a fresh cancel flag) and runs the task to
// its end.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/hash.h"
#include "core/core.h"
#include "models/download_progress.h"
#include "fakes/https_test_server.h"
#include "core/download_task.h"
#include "support/core_executor.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace tessarin::models {

// Deterministic bytes, so every test knows the file's digest.
inline std::string model_bytes(size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& c : out) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return out;
}

class DownloadFixture {
 public:
  explicit DownloadFixture(testing::HttpsTestServer::Scheme scheme = testing::HttpsTestServer::Scheme::kHttp)
      : server_(dir_.path(), scheme),
        core_(core::create_core({"1.0.0", dir_ / "data", dir_ / "app" / "llama", dir_ / "app", sink_.sink(),
                                 testing::core_executor()})) {
    // The recording sink, plus a hook that a test uses to act at a chosen report (on the reporting thread).
    core_->events = [this, record = sink_.sink()](std::string_view name, const nlohmann::json& payload) {
      record(name, payload);
      if (name == "download" && on_report_) on_report_(payload);
    };
    if (scheme == testing::HttpsTestServer::Scheme::kHttps) {
      core_->http_client = core_->http_client->with_ca_file_for_testing(server_.ca_file());
    }
    options_.fetch.free_space = [](const std::filesystem::path&) { return std::optional<uint64_t>(1ull << 50); };
    options_.fetch.timings.tick_interval = std::chrono::milliseconds(5);
  }

  // A list entry for `content` served at `target`.
  FileEntry entry_for(const std::string& content, const std::string& target = "/model.gguf") const {
    FileEntry entry;
    entry.id = "base";
    entry.name = "Base model";
    entry.file = "model.gguf";
    entry.url = server_.url(target);
    entry.sha256 = sha256_hex(content);
    entry.size = content.size();
    return entry;
  }

  // Serves `content` at `target` with range support.
  void serve(const std::string& content, const std::string& target = "/model.gguf") {
    testing::HttpsTestServer::Response response;
    response.body = content;
    response.serve_ranges = true;
    server_.respond(target, response);
  }

  // Runs one download to its end, as the start command and the task would.
  void download(const FileEntry& entry) {
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    core_->downloads.with([&](core::DownloadTable& table) {
      table[entry.id] = core::DownloadSlot{{entry.id, models::DownloadPhase::kChecking, 0, 0, 0, std::nullopt}, cancel_};
    });
    sink_.clear();
    block_on(runtime_.executor(),
             download_file(entry, entry.id, core_, cancel_, runtime_.blocking_executor(), options_));
  }

  std::vector<models::DownloadProgress> reports() const {
    std::vector<models::DownloadProgress> out;
    for (const auto& event : sink_.events()) {
      if (event.name != "download") continue;
      const auto& p = event.payload;
      models::DownloadProgress progress;
      progress.id = p["id"];
      const std::string phase = p["phase"];
      for (auto candidate : {models::DownloadPhase::kChecking, models::DownloadPhase::kDownloading,
                             models::DownloadPhase::kVerifying, models::DownloadPhase::kDone,
                             models::DownloadPhase::kCancelled, models::DownloadPhase::kError}) {
        if (models::download_phase_name(candidate) == phase) progress.phase = candidate;
      }
      progress.downloaded = p["downloaded"];
      progress.total = p["total"];
      progress.bytes_per_sec = p["bytes_per_sec"];
      if (!p["error"].is_null()) progress.error = p["error"];
      out.push_back(progress);
    }
    return out;
  }

  // Every download ends with exactly one final report, followed by "changed"; returns that report.
  models::DownloadProgress final_report() const {
    const auto all = reports();
    size_t finals = 0;
    for (const auto& report : all) finals += models::is_busy(report.phase) ? 0 : 1;
    EXPECT_EQ(finals, 1u);
    const auto names = sink_.names();
    EXPECT_FALSE(names.empty());
    if (!names.empty()) {
      EXPECT_EQ(names.back(), "changed");
    }
    if (all.empty()) return {};
    EXPECT_FALSE(models::is_busy(all.back().phase));
    return all.back();
  }

  std::optional<models::DownloadProgress> slot(const std::string& id = "base") const {
    return core_->downloads.with([&](const core::DownloadTable& table) -> std::optional<models::DownloadProgress> {
      auto found = table.find(id);
      if (found == table.end()) return std::nullopt;
      return found->second.progress;
    });
  }

  std::filesystem::path models_dir() const { return core_->paths.models_dir; }
  std::filesystem::path final_path() const { return models_dir() / "model.gguf"; }
  std::filesystem::path part() const { return models_dir() / "model.gguf.part"; }
  std::vector<testing::HttpsTestServer::Request> requests() const { return server_.requests(); }

 protected:
  Runtime runtime_{2, 2};
  testing::TempDir dir_;
  testing::RecordingSink sink_;
  testing::HttpsTestServer server_;
  std::shared_ptr<core::Core> core_;
  core::DownloadTaskOptions options_;
  models::CancelFlag cancel_;
  std::function<void(const nlohmann::json&)> on_report_;
};

}  // namespace tessarin::models
