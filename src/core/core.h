// The shared application state. create_core() builds the one Core at start-up; the shell, the commands,
// the bridge and the background tasks share it through std::shared_ptr and it lives until the process ends.
//
// Fixed fields never change after creation and are read freely. Every other field sits behind its own
// lock and is reached through Locked::with, which copies or replaces a value and releases the lock before
// anything waits or an event is sent. No two Core locks are taken together, except where an operation
// says so. config.json is written by one writer (config_writer.h), outside the config lock.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/async_mutex.h"
#include "base/async/locked.h"
#include "core/activity.h"
#include "core/config.h"
#include "core/config_file.h"
#include "core/config_writer.h"
#include "core/download_table.h"
#include "core/events.h"
#include "core/model_descriptor.h"
#include "core/pairing_window.h"
#include "models/http_client.h"
#include "models/manifest.h"
#include "prompt/prompt_token_cache.h"

namespace tessarin::runtime {
struct ModelServer;  // runtime/model_server.h
}

namespace tessarin::core {

struct CorePaths {
  std::filesystem::path data_dir;      // the per-user data folder
  std::filesystem::path models_dir;    // data_dir/models: the model files
  std::filesystem::path logs_dir;      // data_dir/logs: the model server's log
  std::filesystem::path llama_dir;     // resource folder/llama: one model server build per variant
  std::filesystem::path adapters_dir;  // resource folder/adapters: the built-in adapter files
};

struct Core {
  // Fixed after creation.
  CorePaths paths;
  std::string app_version;
  std::filesystem::path config_path;

  // Only through config_snapshot(), update_config() and change_config().
  Locked<Config> config;
  // Fixed after creation: the one writer of config.json, and the blocking pool, where tasks that must not
  // wait for the disk have a user adapter file hashed.
  std::shared_ptr<ConfigWriter> config_writer;
  boost::asio::any_io_executor blocking_executor;
  // The model list in force (the built-in one at start) and the note that says why a configured list
  // is not in use; load_manifest is their only writer after creation (models/manifest_loader.h).
  Locked<models::Manifest> manifest;
  Locked<std::optional<std::string>> manifest_error;

  // Fixed after creation (the record changes inside, under its own locks): the model server's status
  // channel, endpoint, stop signal, launch counter and launch-failure hook.
  std::shared_ptr<runtime::ModelServer> model_server;

  // The pairing code and window; see pairing_window.h.
  Locked<PairingWindow> pairing;
  // The latest recorded bridge requests, newest first, at most 50; and the six request counters. Filled
  // by record_request (request_recorder.h).
  Locked<std::deque<ActivityEntry>> activity_log;
  Locked<RequestCounts> request_counts;
  // One slot per file whose download was started since the program started; see download_table.h.
  Locked<DownloadTable> downloads;
  // One permit, served in arrival order: held across one plan generation or one model switch, so that
  // plans come one at a time and never from a server that is being restarted (model_switch.h).
  AsyncMutex model_lock;

  // Fixed after creation.
  EventSink events;
  // The outward HTTP client, shared by the model list fetch and the downloads; usable from any thread.
  std::shared_ptr<const models::HttpClient> http_client;

  // SHA-256 of the running benchmark's run key; absent while no benchmark runs.
  Locked<std::optional<std::string>> run_key_digest;
  // The model the model server was last started with; read back only while it is starting or ready.
  Locked<std::optional<ModelDescriptor>> running_model;
  // The digest of the last user adapter file that was hashed; see model_selection.h.
  Locked<std::optional<AdapterDigest>> adapter_digest;
  // Held while remember_adapter_digest hashes a file, so that requests arriving meanwhile wait for that
  // one digest instead of each reading the whole file again.
  AsyncMutex adapter_hashing;
  // The bridge's bound port; absent until it is bound, and when no port was free.
  Locked<std::optional<uint16_t>> bridge_port;
  // The prompt's head and tail tokens of the current server launch; absent at start. Plan generation
  // fills it; every server start clears it (runtime/token_counting.h).
  Locked<std::optional<prompt::PromptTokenCache>> token_cache;
};

struct CoreInputs {
  std::string app_version;
  std::filesystem::path data_dir;
  std::filesystem::path llama_dir;
  std::filesystem::path resource_dir;
  EventSink events;
  // Where the Core's own task (the status forwarder) runs: the async runtime's executor.
  boost::asio::any_io_executor executor;
  // The blocking pool (Core::blocking_executor); `executor` when absent.
  boost::asio::any_io_executor blocking = {};
};

// Creates the data folder with its models and logs subfolders, reads config.json (a missing or unusable
// file gives the defaults; an unusable one is first kept as config.json.bad, or as .bad.1, .bad.2, ...
// when that name is taken), migrates an older file and writes it back, installs the built-in model list,
// builds the shared HTTP client and draws the first pairing code with the window closed, creates the model
// server record (stopped) with its launch-failure hook, and starts the task that turns status changes into
// "changed" events on inputs.executor. Never suspends and never fails: what cannot be done is reported on
// standard error or shows later, except three defects that stop the program with exit code 101
// ("bundled manifest is valid", "http client", and no executor given).
// Runs its file reads and writes (and a migration's hashing) on the calling thread.
[[nodiscard]] std::shared_ptr<Core> create_core(CoreInputs inputs);

// create_core run on inputs.executor, blocking the calling thread until the Core exists: what the
// start-up hook on the main thread calls. REQUIRES: not called from one of the executor's threads.
[[nodiscard]] std::shared_ptr<Core> create_core_blocking(CoreInputs inputs);

// A complete copy of the Config, taken under the config lock.
[[nodiscard]] Config config_snapshot(const Core& core);

// Applies `change` to the live Config under the config lock and hands the file's new text to the writer
// there. Returns the ticket for save_changed_config(); nothing is written yet.
template <class Change>
[[nodiscard]] uint64_t change_config(Core& core, Change&& change) {
  return core.config.with([&](Config& config) {
    change(config);
    return core.config_writer->submit(config_text(config));
  });
}

// Awaits the save of `ticket` (change_config) while the writer's thread writes it; when the save fails,
// writes "could not save config: <error>" to standard error. Holds no lock meanwhile.
[[nodiscard]] boost::asio::awaitable<void> save_changed_config(std::shared_ptr<Core> core, uint64_t ticket);

// "could not save config: <error>" on standard error for a failed save.
void report_config_save(const Result<void>& saved);

// change_config() and the save on the calling thread, for tasks that may block (never the bridge's).
// A failed save is reported on standard error and the change stays in memory. Returns what `change`
// returns. Send events only after this returns.
template <class Change>
auto update_config(Core& core, Change&& change) {
  using R = decltype(change(std::declval<Config&>()));
  if constexpr (std::is_void_v<R>) {
    const uint64_t ticket = change_config(core, std::forward<Change>(change));
    report_config_save(core.config_writer->saved_blocking(ticket));
  } else {
    std::optional<R> result;
    const uint64_t ticket = change_config(core, [&](Config& config) { result.emplace(change(config)); });
    report_config_save(core.config_writer->saved_blocking(ticket));
    return std::move(*result);
  }
}

// True while a run-key digest is stored.
[[nodiscard]] bool bench_running(const Core& core);
// Stores the digest of a new benchmark run's key, replacing any earlier one.
void set_run_key_digest(Core& core, std::string digest);
// Clears the stored digest only when it is the SHA-256 of `run_key`, so that a finished run can never
// end the access of a newer one.
void clear_run_key(Core& core, std::string_view run_key);

[[nodiscard]] std::optional<uint16_t> bridge_port(const Core& core);

}  // namespace tessarin::core
