// The JSON reader on any bytes, in both duplicate-key modes. What it accepts must be JSON text, and what
// it reads must come back unchanged when written out and read again.
#include "base/json_reader.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessarin;
  const fuzz::CpuBudget budget(size);
  const std::string_view text = fuzz::as_text(data, size);
  for (const DuplicateKeys duplicates : {DuplicateKeys::kLastWins, DuplicateKeys::kRefuse}) {
    const Result<nlohmann::json> value = read_json(text, duplicates);
    if (!value) continue;
    // Outside strings a NUL is no white space, inside one it would have to be escaped.
    FUZZ_CHECK(text.find('\0') == std::string_view::npos, "a text with a NUL byte was read as JSON");
    FUZZ_CHECK(!text.starts_with("\xEF\xBB\xBF"), "a byte-order mark was accepted");
    const Result<nlohmann::json> again = read_json(value->dump(), duplicates);
    FUZZ_CHECK(again.has_value() && *again == *value, "a value did not survive being written and read again");
  }
  return 0;
}
