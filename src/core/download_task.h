// The task body of one accepted download: fetch_model_file with the Core's parts, then the outcome in
// the file's slot of the download table, the "changed" event and, after a success with the licence
// accepted and the base model verified (base_model_ready), a restart of the model server.
//
// The start command spawns it detached on the async runtime (nobody waits for it) after it has put a
// slot with phase "checking" and a fresh cancel flag into the table; `cancel` is that slot's flag.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>

#include "core/download_table.h"
#include "models/fetch_model_file.h"
#include "models/manifest.h"

namespace tessarin::core {

struct Core;

// Starts the model server anew (stopping a running one first) and returns when the start has been made;
// its outcome is not examined here.
using StartServerHook = std::function<boost::asio::awaitable<void>(std::shared_ptr<Core>)>;

struct DownloadTaskOptions {
  models::FetchOptions fetch;
  StartServerHook start_server;  // empty: start_server (start_server.h); tests put their own here
};

// On success the slot (when it still exists) gets phase "done" without an error; on failure phase
// "error" (a "cancelled" phase stays) and the failure's message. Then "changed" is emitted, with no
// lock held. A slot removed meanwhile is not created again; the events are sent all the same.
[[nodiscard]] boost::asio::awaitable<void> download_file(models::FileEntry entry, std::string id,
                                                         std::shared_ptr<Core> core, models::CancelFlag cancel,
                                                         boost::asio::any_io_executor blocking,
                                                         DownloadTaskOptions options = {});

}  // namespace tessarin::core
