// A plan request body as a website sends it: read as the bridge reads it, then checked. A request that
// passes holds only the keys generation reads, passes again unchanged, and names a known model or none.
#include <set>

#include "base/json_reader.h"
#include "bridge/plan_request.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessarin;
  const fuzz::CpuBudget budget(data, size);
  const Result<nlohmann::json> body = read_json(fuzz::as_text(data, size));
  if (!body) return 0;
  auto valid = bridge::validate_plan_request(*body);
  if (!valid) {
    FUZZ_CHECK(!valid.error().empty(), "a refusal without a message");
    return 0;
  }
  static const std::set<std::string> kKeys = {"request", "code", "selection", "cursorLine", "files", "model"};
  FUZZ_CHECK(valid->is_object(), "the reduced request is no object");
  for (const auto& [key, value] : valid->items()) FUZZ_CHECK(kKeys.contains(key), "a key beyond the six passed");
  const auto again = bridge::validate_plan_request(*valid);
  FUZZ_CHECK(again.has_value() && *again == *valid, "a reduced request did not pass again unchanged");

  nlohmann::json request = std::move(*valid);
  const std::optional<std::string> model = bridge::take_model_field(request);
  FUZZ_CHECK(!request.contains("model"), "the model stayed in the request");
  FUZZ_CHECK(!model || *model == "vexil-1.1" || *model == "vexil-1.0", "an unknown model passed");
  return 0;
}
