// config.json as the disk may hold it after a crash, an edit or a foreign program: read_config() must
// either refuse it or give a Config that the writer writes back to the same Config.
#include "core/config_file.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessarin;
  const fuzz::CpuBudget budget(data, size);
  const Result<core::Config> config = core::read_config(fuzz::as_text(data, size));
  if (!config) return 0;
  const Result<core::Config> again = core::read_config(core::config_text(*config));
  FUZZ_CHECK(again.has_value(), "the writer's text of an accepted config.json was refused");
  FUZZ_CHECK(*again == *config, "a config changed on its way through the writer");
  return 0;
}
