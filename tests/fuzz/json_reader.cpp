// The JSON reader on any bytes, in both duplicate-key modes. What it accepts must be JSON text, and what
// it reads must come back unchanged when written out and read again; read with a member left out, it
// must read the same, at most with that member null. Reading must take linear time: the
// CPU budget grows with the bytes read, and a small accepted value is also read as arrays of many copies
// of it (where a reader that goes back over what it has read slows down), eight times as many costing
// about eight times as long.
#include <string>

#include "base/json_reader.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr size_t kLargestCopied = 32;

// One small accepted value in 16 is copied, chosen by its bytes so that a run is repeatable: enough to
// find the slow shapes without slowing the fuzzer much.
bool gets_copies(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (const char c : text) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  return hash % 16 == 0;
}

std::string array_of_copies(std::string_view value, size_t copies) {
  std::string text = "[";
  for (size_t i = 0; i < copies; ++i) {
    text += value;
    text += ',';
  }
  text.back() = ']';
  return text;
}

uint64_t cpu_us_to_read(std::string_view text, tessarin::DuplicateKeys duplicates) {
  const uint64_t start = tessarin::fuzz::thread_cpu_us();
  (void)tessarin::read_json(text, duplicates);
  return tessarin::fuzz::thread_cpu_us() - start;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessarin;
  fuzz::CpuBudget budget(data, size);
  const std::string_view text = fuzz::as_text(data, size);
  for (const DuplicateKeys duplicates : {DuplicateKeys::kLastWins, DuplicateKeys::kRefuse}) {
    const Result<nlohmann::json> value = read_json(text, duplicates);
    if (!value) continue;
    // Outside strings a NUL is no white space, inside one it would have to be escaped.
    FUZZ_CHECK(text.find('\0') == std::string_view::npos, "a text with a NUL byte was read as JSON");
    FUZZ_CHECK(!text.starts_with("\xEF\xBB\xBF"), "a byte-order mark was accepted");
    const Result<nlohmann::json> again = read_json(value->dump(), duplicates);
    FUZZ_CHECK(again.has_value() && *again == *value, "a value did not survive being written and read again");

    // Leaving a member out reads the same value, at most with that member null.
    if (duplicates == DuplicateKeys::kLastWins) {
      const Result<nlohmann::json> ignoring = read_json_ignoring(text, {"a"});
      nlohmann::json without = *value;
      if (without.is_object() && without.contains("a")) without["a"] = nullptr;
      FUZZ_CHECK(ignoring.has_value() && (*ignoring == *value || *ignoring == without),
                 "leaving a member out changed what was read");
    }

    // Eight times the copies may cost eight times as long; sixteen times allows for a busy machine, and
    // the 5 ms for a short read disturbed once. A reader that goes back over its siblings costs up to
    // sixty-four times.
    if (duplicates == DuplicateKeys::kLastWins && size <= kLargestCopied && gets_copies(text)) {
      const std::string few = array_of_copies(text, 256);
      const std::string many = array_of_copies(text, 2048);
      budget.add_bytes(few.size() + 2 * many.size());
      (void)cpu_us_to_read(many, duplicates);  // the first read of the larger text pays for fresh memory
      const uint64_t few_us = cpu_us_to_read(few, duplicates);
      const uint64_t many_us = cpu_us_to_read(many, duplicates);
      if (many_us > 16 * few_us + 5000) {
        std::fprintf(stderr, "fuzz check failed: slow input: %zu and %zu bytes of copies took %llu and %llu us\n",
                     few.size(), many.size(), static_cast<unsigned long long>(few_us),
                     static_cast<unsigned long long>(many_us));
        std::abort();
      }
    }
  }
  return 0;
}
