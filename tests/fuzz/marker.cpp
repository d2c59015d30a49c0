// The ".verified" marker beside a model file: any bytes, read as a marker or refused; an accepted marker
// written out reads back the same.
#include "fuzz/fuzz_check.h"
#include "models/marker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessarin;
  const fuzz::CpuBudget budget(data, size);
  const Result<models::Marker> marker = models::parse_marker(fuzz::as_text(data, size));
  if (!marker) return 0;
  const Result<models::Marker> again = models::parse_marker(models::write_marker_json(*marker));
  FUZZ_CHECK(again.has_value() && *again == *marker, "a marker changed on its way through the writer");
  return 0;
}
