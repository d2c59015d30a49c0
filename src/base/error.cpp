#include "base/error.h"

#include <cstring>
#include <fmt/format.h>

namespace tessarin {

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, error_number);
}

}  // namespace tessarin
