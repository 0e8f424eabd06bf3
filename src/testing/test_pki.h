// A throw-away certificate authority for the loopback HTTPS tests, made in the test process: CA
// certificates, intermediates, server certificates for localhost and 127.0.0.1, and a
// self-signed server certificate. Nothing is installed on the machine; files are written only
// where a test asks. Keys are P-256, so a whole set takes milliseconds.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::testing {

class TestCertificate {
 public:
  TestCertificate() = default;
  TestCertificate(std::shared_ptr<X509> cert, std::shared_ptr<EVP_PKEY> key)
      : cert_(std::move(cert)), key_(std::move(key)) {}
  X509* cert() const { return cert_.get(); }
  EVP_PKEY* key() const { return key_.get(); }
  std::string pem() const;
  std::string der() const;

 private:
  std::shared_ptr<X509> cert_;
  std::shared_ptr<EVP_PKEY> key_;
};

// A root CA, valid from an hour ago for a day.
TestCertificate make_test_ca(std::string_view common_name);
// A CA certificate issued by another CA.
TestCertificate make_test_intermediate(const TestCertificate& issuer, std::string_view common_name);
// A server certificate for DNS:localhost and IP:127.0.0.1 (serverAuth), issued by the CA.
TestCertificate make_test_server_cert(const TestCertificate& issuer);
// The same names, signed by its own key.
TestCertificate make_self_signed_server_cert();

// The certificates' PEM texts in one file, as a CA bundle.
void write_pem_bundle(const std::filesystem::path& file, const std::vector<TestCertificate>& certs);
void write_der(const std::filesystem::path& file, const TestCertificate& cert);

// The usual cast: two unrelated roots (one the tests put in the system stores, one in the CA
// bundle), an intermediate under the first, a server certificate under each, and a
// self-signed one.
struct TestPki {
  TestPki();
  TestCertificate store_root;
  TestCertificate bundle_root;
  TestCertificate store_intermediate;
  TestCertificate server_by_store_root;
  TestCertificate server_by_bundle_root;
  TestCertificate server_by_intermediate;
  TestCertificate self_signed;
};

}  // namespace orvo::testing
