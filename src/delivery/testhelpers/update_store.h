// Test-only: a release signer (a fresh Ed25519 key pair, as the release tool holds) and the
// update store on a loopback HTTPS server, with the context of an update that happens in a
// temporary program folder and trusts only the test PKI. Header-only; not linked into the program.
#pragma once

#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "delivery/update_manifest.h"
#include "delivery/update_settings.h"
#include "testing/loopback_https.h"
#include "testing/test_pki.h"
#include "testing/test_util.h"

namespace orvo::delivery::testing {

class ReleaseSigner {
 public:
  ReleaseSigner() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1) {
      throw std::runtime_error("Ed25519 key generation failed");
    }
    key_.reset(key, &EVP_PKEY_free);
  }

  std::string public_hex() const {
    std::string raw(32, '\0');
    std::size_t len = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &len);
    return detail::hex_text(raw);
  }

  std::string signature_hex(const common::Json& manifest) const {
    const std::string text = manifest_signed_text(manifest);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string sig(64, '\0');
    std::size_t len = sig.size();
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
      throw std::runtime_error("Ed25519 signing failed");
    }
    return detail::hex_text(sig);
  }

  common::Json sign(common::Json manifest) const {
    manifest["signature"] = signature_hex(manifest);
    return manifest;
  }

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

inline std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  return detail::hex_text(std::string_view(reinterpret_cast<const char*>(digest), len));
}

inline const orvo::testing::TestPki& shared_pki() {
  static const orvo::testing::TestPki pki;
  return pki;
}

// A store answering through a handler, and a program folder whose update trusts the store's CA
// and the signer's key, runs version 1.1.76 and asks the store for "/latest.json".
class UpdateStore {
 public:
  using Handler = orvo::testing::LoopbackHttpsServer::Handler;

  explicit UpdateStore(Handler handler)
      : server_(shared_pki().server_by_bundle_root, std::move(handler)) {
    std::filesystem::create_directories(app_dir());
    std::filesystem::create_directories(tmp_ / "temp");
    orvo::testing::write_pem_bundle(tmp_ / "bundle.pem", {shared_pki().bundle_root});
    ctx_.app_dir = app_dir();
    ctx_.temp_dir = tmp_ / "temp";
    ctx_.current_version = "1.1.76";
    ctx_.default_manifest_url = server_.url() + "/latest.json";
    ctx_.public_keys = {signer_.public_hex()};
    ctx_.trust = {.system_store_folder = std::nullopt, .ca_bundle = tmp_ / "bundle.pem"};
    ctx_.pid = 4321;
  }

  std::filesystem::path app_dir() const { return tmp_ / "app"; }
  std::filesystem::path temp() const { return tmp_ / "temp"; }
  const std::filesystem::path& root() const { return tmp_.path(); }
  std::string url(const std::string& path) const { return server_.url() + path; }
  UpdateContext& ctx() { return ctx_; }
  const ReleaseSigner& signer() const { return signer_; }
  std::vector<orvo::testing::LoggedRequest> requests() const { return server_.requests(); }

 private:
  orvo::testing::TempDir tmp_;
  ReleaseSigner signer_;
  UpdateContext ctx_;
  orvo::testing::LoopbackHttpsServer server_;
};

inline std::string header_of(const orvo::testing::LoggedRequest& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "";
}

}  // namespace orvo::delivery::testing
