// SHA-256 as 64 lower-case hexadecimal characters: of a text, of a stream of pieces, and of a whole file.
// Thread-safe: each call or Sha256 object stands alone.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tessarin {

[[nodiscard]] std::string sha256_hex(std::string_view text);

// Incremental SHA-256 for data that arrives in pieces (downloads, files).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // The digest of everything fed so far; the object starts over afterwards.
  [[nodiscard]] std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The SHA-256 of a whole file, read in pieces into one reused 1 MiB buffer. Fails with the OS error
// text when the file cannot be opened or read; a failed read is not retried. A model file is gigabytes:
// hash it on the blocking pool, never on an async worker.
[[nodiscard]] Result<std::string> sha256_file(const std::filesystem::path& path);

// Lower-case hexadecimal of arbitrary bytes, high digit first.
[[nodiscard]] std::string to_hex(std::string_view bytes);

}  // namespace tessarin
