// Reads the record files that the fake model server appends to while a test watches them.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace tessarin::testing {

// One JSON value per complete line. A last line without its line break is still being written by the
// other process (a long line can take more than one write) and is left for the next look.
inline std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& path) {
  std::vector<nlohmann::json> records;
  if (!std::filesystem::exists(path)) return records;
  const std::string text = read_file(path);
  std::string_view rest = text;
  for (size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    records.push_back(nlohmann::json::parse(rest.substr(0, end)));
    rest.remove_prefix(end + 1);
  }
  return records;
}

}  // namespace tessarin::testing
