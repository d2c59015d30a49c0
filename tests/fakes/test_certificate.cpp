/*
 * Builds a self-signed EC certificate and its private key with OpenSSL and returns both as PEM
 * text. Each OpenSSL object is held by a unique_ptr whose deleter is the matching free function,
 * so when check() throws, everything made so far is released. The steps run in order: key,
 * certificate fields, extensions, signature, then PEM written into memory BIOs.
 */
#include "fakes/test_certificate.h"

#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace tessarin::testing {
namespace {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

void check(bool ok, const char* step) {
  if (!ok) throw std::runtime_error(std::string("making the test certificate: ") + step);
}

void add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is both issuer and subject, so the "hash" subject key identifier comes from
  // its own public key, which must already be set.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "extension");
  const int added = X509_add_ext(certificate, extension, -1);
  // X509_add_ext adds a copy, so this one is freed before the result is checked; otherwise it
  // would leak on failure.
  X509_EXTENSION_free(extension);
  check(added == 1, "add extension");
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  // The pointer goes into the BIO's own buffer and is not NUL-terminated, so the length bounds the
  // copy.
  return std::string(data, static_cast<size_t>(length));
}

}  // namespace

TestCertificate make_test_certificate() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");

  Certificate certificate(X509_new());
  check(certificate != nullptr, "certificate");
  X509* c = certificate.get();
  check(X509_set_version(c, X509_VERSION_3) == 1, "version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(c), 1) == 1, "serial");
  // notBefore lies 60 seconds in the past, so a client whose clock runs slightly behind still
  // accepts the certificate.
  check(X509_gmtime_adj(X509_getm_notBefore(c), -60) != nullptr, "not before");
  check(X509_gmtime_adj(X509_getm_notAfter(c), 24 * 60 * 60) != nullptr, "not after");
  X509_NAME* name = X509_get_subject_name(c);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Tessarin test server"), -1, -1,
                                   0) == 1,
        "name");
  check(X509_set_issuer_name(c, name) == 1, "issuer");
  check(X509_set_pubkey(c, key.get()) == 1, "public key");
  // Its own authority: the client trusts this one certificate as the root of the chain.
  add_extension(c, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(c, NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(c, NID_subject_key_identifier, "hash");
  add_extension(c, NID_subject_alt_name, "IP:127.0.0.1");
  // Signing comes last because any field or extension changed afterwards would invalidate the
  // signature.
  check(X509_sign(c, key.get(), EVP_sha256()) > 0, "sign");

  Bio certificate_bio(BIO_new(BIO_s_mem()));
  Bio key_bio(BIO_new(BIO_s_mem()));
  check(certificate_bio && key_bio, "memory");
  check(PEM_write_bio_X509(certificate_bio.get(), c) == 1, "write certificate");
  check(PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "write key");
  return {bio_text(certificate_bio.get()), bio_text(key_bio.get())};
}

}  // namespace tessarin::testing
