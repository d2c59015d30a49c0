// A model list as it arrives from the configured address: any bytes, decoded as UTF-8 the way the fetch
// decodes them, then read as a list. The decoding must give valid UTF-8 that decodes to itself; an
// accepted list must name only plain files inside the models folder and only checkable https downloads.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "fuzz/fuzz_check.h"
#include "models/manifest.h"

namespace {

// nlohmann's writer refuses invalid UTF-8 on its own, independently of our decoder.
bool is_valid_utf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

bool is_plain_file_name(const std::string& name) {
  const std::filesystem::path path(name);
  return !name.empty() && path.filename() == path && name != "." && name != ".." &&
         name.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessarin;
  const fuzz::CpuBudget budget(data, size);
  const std::string text = lossy_utf8(fuzz::as_text(data, size));
  FUZZ_CHECK(is_valid_utf8(text), "the decoded list is not valid UTF-8");
  FUZZ_CHECK(lossy_utf8(text) == text, "decoding valid UTF-8 changed it");

  const Result<models::Manifest> manifest = models::parse_manifest(text);
  if (!manifest) return 0;
  FUZZ_CHECK(manifest->schema == 1, "a list of another schema was accepted");
  for (const models::FileEntry& entry : manifest->files) {
    FUZZ_CHECK(is_plain_file_name(entry.file), "a file name that is no plain name in the models folder");
    FUZZ_CHECK(!entry.file.starts_with('.'), "a hidden file name");
    if (!entry.url) continue;
    FUZZ_CHECK(entry.url->starts_with("https://"), "a download that is not https");
    FUZZ_CHECK(entry.sha256 && entry.sha256->size() == 64, "a download without a digest");
    FUZZ_CHECK(entry.size && *entry.size > 0, "a download without a size");
  }
  const models::FileEntry* base = models::find_entry(manifest->files, "base");
  FUZZ_CHECK(base != nullptr && base->url && base->sha256 && base->size, "a list without a downloadable base model");
  return 0;
}
