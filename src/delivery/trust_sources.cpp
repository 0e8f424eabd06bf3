#include "delivery/trust_sources.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

#include "common/paths.h"

namespace orvo::delivery {

namespace detail {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct StoreCertificates {
  std::vector<X509Ptr> anchors;  // "ROOT"
  std::vector<X509Ptr> helpers;  // "CA": intermediates offered to chain building, never trusted
};

}  // namespace detail

namespace {

using detail::StoreCertificates;
using detail::X509Ptr;

void add_parsed(const std::optional<std::vector<std::string>>& ders, std::vector<X509Ptr>& out) {
  if (!ders) return;
  for (const auto& der : *ders) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (cert) out.push_back(std::move(cert));
  }
  ERR_clear_error();
}

// The TLS library's own trust paths, as it was built with them. Never the ones the environment
// names (SSL_CERT_FILE, SSL_CERT_DIR): this program runs elevated in a session whose user sets
// the environment, and a CA of theirs would let a proxy of theirs read the bot token.
void load_builtin_paths(SSL_CTX* ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  X509_STORE_load_locations(store, X509_get_default_cert_file(), nullptr);
  X509_STORE_load_locations(store, nullptr, X509_get_default_cert_dir());
  ERR_clear_error();  // a path that does not exist is no failure
}

// Whether the TLS library's default trust paths yield any certificate at all.
bool default_paths_hold_certificates() {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        &SSL_CTX_free);
  if (!ctx) return false;
  load_builtin_paths(ctx.get());
  STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx.get()));
  for (int i = 0; i < sk_X509_OBJECT_num(objs); ++i) {
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objs, i)) == X509_LU_X509) return true;
  }
  return false;
}

bool bundle_holds_certificates(const std::filesystem::path& bundle) {
  if (bundle.empty()) return false;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_file(common::path_text(bundle).c_str(), "r"), &BIO_free);
  bool any = false;
  if (bio) {
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    any = cert != nullptr;
    X509_free(cert);
  }
  ERR_clear_error();
  return any;
}

std::shared_ptr<const StoreCertificates> read_stores(const TrustSettings& settings) {
  const auto roots = read_system_store(SystemStore::kRoot, settings.system_store_folder);
  const auto cas = read_system_store(SystemStore::kCa, settings.system_store_folder);
  if (!roots && !cas) return nullptr;
  auto certs = std::make_shared<StoreCertificates>();
  add_parsed(roots, certs->anchors);
  add_parsed(cas, certs->helpers);
  if (certs->anchors.empty() && certs->helpers.empty() && !default_paths_hold_certificates()) {
    return nullptr;
  }
  return certs;
}

// Verification with the stores' "CA" certificates added to the untrusted pool the peer sent:
// they may complete a chain that a "ROOT" certificate or a default path then anchors.
int verify_with_helpers(X509_STORE_CTX* ctx, void* arg) {
  const auto* certs = static_cast<const StoreCertificates*>(arg);
  STACK_OF(X509)* peer = X509_STORE_CTX_get0_untrusted(ctx);
  STACK_OF(X509)* pool = peer != nullptr ? sk_X509_dup(peer) : sk_X509_new_null();
  if (pool == nullptr) return 0;
  for (const auto& helper : certs->helpers) sk_X509_push(pool, helper.get());
  X509_STORE_CTX_set0_untrusted(ctx, pool);
  const int ok = X509_verify_cert(ctx);
  X509_STORE_CTX_set0_untrusted(ctx, peer);
  sk_X509_free(pool);
  return ok > 0 ? 1 : 0;
}

CURLcode setup_default_paths(CURL* /*handle*/, void* ssl_ctx, void* /*arg*/) {
  load_builtin_paths(static_cast<SSL_CTX*>(ssl_ctx));
  return CURLE_OK;
}

CURLcode setup_stores(CURL* /*handle*/, void* ssl_ctx, void* arg) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  const auto* certs = static_cast<const StoreCertificates*>(arg);
  load_builtin_paths(ctx);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const auto& anchor : certs->anchors) X509_STORE_add_cert(store, anchor.get());
  ERR_clear_error();  // a certificate already present is no failure
  if (!certs->helpers.empty()) {
    SSL_CTX_set_cert_verify_callback(ctx, &verify_with_helpers,
                                     const_cast<StoreCertificates*>(certs));
  }
  return CURLE_OK;
}

bool no_ca_files(CURL* handle) {
  return curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr) == CURLE_OK;
}

}  // namespace

const char* trust_source_name(TrustSourceKind kind) {
  switch (kind) {
    case TrustSourceKind::kSystemStores:
      return "system stores";
    case TrustSourceKind::kCaBundle:
      return "CA bundle";
    case TrustSourceKind::kTlsDefaults:
      return "TLS defaults";
    case TrustSourceKind::kClientDefault:
      break;
  }
  return "client default";
}

std::vector<TrustSource> iter_ssl_contexts(const TrustSettings& settings) {
  std::vector<TrustSource> out;
  if (auto stores = read_stores(settings)) {
    out.push_back({TrustSourceKind::kSystemStores, std::move(stores)});
  }
  if (bundle_holds_certificates(settings.ca_bundle))
    out.push_back({TrustSourceKind::kCaBundle, {}});
  out.push_back({TrustSourceKind::kTlsDefaults, {}});
  out.push_back({TrustSourceKind::kClientDefault, {}});
  return out;
}

namespace detail {

bool apply_trust_source(CURL* handle, const TrustSource& source, const TrustSettings& settings) {
  switch (source.kind) {
    case TrustSourceKind::kSystemStores:
      return source.store && no_ca_files(handle) &&
             curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &setup_stores) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, source.store.get()) == CURLE_OK;
    case TrustSourceKind::kCaBundle:
      return no_ca_files(handle) &&
             curl_easy_setopt(handle, CURLOPT_CAINFO, settings.ca_bundle.c_str()) == CURLE_OK;
    case TrustSourceKind::kTlsDefaults:
      return no_ca_files(handle) &&
             curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &setup_default_paths) == CURLE_OK;
    case TrustSourceKind::kClientDefault:
      return true;
  }
  return false;
}

}  // namespace detail

}  // namespace orvo::delivery
