/*
 * Rejects unequal lengths at once, then compares every byte with OpenSSL's CRYPTO_memcmp.
 */
#include "base/constant_time.h"

#include <openssl/crypto.h>

namespace tessarin {

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tessarin
