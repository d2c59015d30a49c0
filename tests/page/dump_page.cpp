// Test tool: writes the page exactly as the program serves it, so that the browser tests load the same
// bytes, media types and content security policy as the web view.
//
//   dump_page <folder>
//
// writes <folder>/files/<key> for every file of the embedded table, decompressed, and <folder>/served.json:
// {"content_security_policy": text, "media_types": {key: type}}.
#include <filesystem>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "app/asset_table.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace tessarin::app;
  if (argc != 2) {
    std::cerr << "usage: dump_page <folder>\n";
    return 2;
  }
  const fs::path folder = argv[1];
  fs::remove_all(folder / "files");
  nlohmann::json types = nlohmann::json::object();
  for (const EmbeddedFile& file : page_assets()) {
    auto bytes = decompress(file);
    if (!bytes) {
      std::cerr << bytes.error().message << "\n";
      return 1;
    }
    const fs::path path = folder / "files" / fs::path(file.key).relative_path();
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << *bytes;
    types[std::string(file.key)] = std::string(media_type(file.key));
  }
  const nlohmann::json served = {{"content_security_policy", std::string(kContentSecurityPolicy)},
                                 {"media_types", std::move(types)}};
  std::ofstream(folder / "served.json") << served.dump(2) << "\n";
  return 0;
}
