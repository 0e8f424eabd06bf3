#include "testing/test_pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace orvo::testing {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

std::shared_ptr<EVP_PKEY> new_key() {
  std::shared_ptr<EVP_PKEY> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  check(key != nullptr, "key generation");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
  X509_EXTENSION_free(ext);
}

enum class Role { kCa, kServer };

// issuer_cert/issuer_key null: self-signed.
TestCertificate issue(std::string_view cn, Role role, const TestCertificate* issuer) {
  auto key = new_key();
  std::shared_ptr<X509> cert(X509_new(), &X509_free);
  check(cert != nullptr, "certificate");
  X509* x = cert.get();
  X509_set_version(x, 2);
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Orvo test PKI"), -1, -1, 0);
  const std::string common(cn);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common.c_str()), -1, -1, 0);
  X509* issuer_cert = issuer ? issuer->cert() : x;
  EVP_PKEY* issuer_key = issuer ? issuer->key() : key.get();
  X509_set_issuer_name(x, X509_get_subject_name(issuer_cert));
  X509_set_pubkey(x, key.get());
  add_ext(x, issuer_cert, NID_subject_key_identifier, "hash");
  add_ext(x, issuer_cert, NID_authority_key_identifier, "keyid:always");
  if (role == Role::kCa) {
    add_ext(x, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(x, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(x, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(x, issuer_cert, NID_key_usage, "critical,digitalSignature");
    add_ext(x, issuer_cert, NID_ext_key_usage, "serverAuth");
    add_ext(x, issuer_cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  check(X509_sign(x, issuer_key, EVP_sha256()) > 0, "signature");
  return TestCertificate(std::move(cert), std::move(key));
}

}  // namespace

std::string TestCertificate::pem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(bio.get(), cert());
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string TestCertificate::der() const {
  unsigned char* buf = nullptr;
  const int n = i2d_X509(cert(), &buf);
  check(n > 0, "DER encoding");
  std::string out(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
  OPENSSL_free(buf);
  return out;
}

TestCertificate make_test_ca(std::string_view common_name) {
  return issue(common_name, Role::kCa, nullptr);
}

TestCertificate make_test_intermediate(const TestCertificate& issuer,
                                       std::string_view common_name) {
  return issue(common_name, Role::kCa, &issuer);
}

TestCertificate make_test_server_cert(const TestCertificate& issuer) {
  return issue("localhost", Role::kServer, &issuer);
}

TestCertificate make_self_signed_server_cert() {
  return issue("localhost", Role::kServer, nullptr);
}

void write_pem_bundle(const std::filesystem::path& file,
                      const std::vector<TestCertificate>& certs) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  for (const auto& c : certs) out << c.pem();
}

void write_der(const std::filesystem::path& file, const TestCertificate& cert) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << cert.der();
}

TestPki::TestPki()
    : store_root(make_test_ca("Orvo test store root")),
      bundle_root(make_test_ca("Orvo test bundle root")),
      store_intermediate(make_test_intermediate(store_root, "Orvo test store intermediate")),
      server_by_store_root(make_test_server_cert(store_root)),
      server_by_bundle_root(make_test_server_cert(bundle_root)),
      server_by_intermediate(make_test_server_cert(store_intermediate)),
      self_signed(make_self_signed_server_cert()) {}

}  // namespace orvo::testing
