// A fresh folder for one test, removed with everything in it when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessarin::testing {

class TempDir {
 public:
  TempDir() {
    const char* root = std::getenv("TESSARIN_TEST_TMP");
    std::filesystem::path base = root != nullptr ? root : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(base);
    // mkdtemp replaces the six X's in this buffer in place and creates the folder, so afterwards
    // `pattern` holds the real unique path.
    std::string pattern = (base / "t-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // The error_code overload keeps the destructor from throwing, even when the folder is already
  // gone.
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Copying is forbidden so that only one object ever removes the folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  // Any existing file is truncated, so the file holds exactly `bytes`.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream failed, so this one check covers both opening and
  // writing.
  if (!out) throw std::runtime_error("could not write " + path.string());
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("could not read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tessarin::testing
