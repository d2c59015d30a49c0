// The bench folder in the data folder and its files: the runner's progress record (and the temporary
// name it writes it under), the stop request, and the run's console output.
#pragma once

#include <filesystem>

namespace tessarin::bench {

struct BenchFolder {
  explicit BenchFolder(const std::filesystem::path& data_dir) : dir(data_dir / "bench") {}

  std::filesystem::path dir;
  std::filesystem::path progress() const { return dir / "progress.json"; }
  std::filesystem::path progress_temporary() const { return dir / "progress.json.tmp"; }
  std::filesystem::path stop() const { return dir / "stop"; }
  std::filesystem::path run_log() const { return dir / "run.log"; }
};

}  // namespace tessarin::bench
