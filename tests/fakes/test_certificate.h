// A fresh self-signed certificate for 127.0.0.1, made at test time, so that no key or certificate is
// kept in the repository and none outlives the test that made it.
#pragma once

#include <string>

namespace tessarin::testing {

struct TestCertificate {
  std::string certificate_pem;  // also what a client must trust
  std::string private_key_pem;
};

// An EC P-256 key and a certificate for IP 127.0.0.1 (subjectAltName), valid for one day. Throws
// std::runtime_error when OpenSSL fails.
[[nodiscard]] TestCertificate make_test_certificate();

}  // namespace tessarin::testing
