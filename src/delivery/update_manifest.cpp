/*
 * Fetches the update manifest, checks its signature and turns it into an offer, no offer or an
 * error. fetch_update_info runs the steps in a fixed order: address, download with up to two user
 * agents, check_manifest_signature, then read_update_info. The order matters because
 * read_update_info trusts the fields it is given and does not look at the signature. An empty
 * result without error text means there is nothing to install, which callers must tell apart from
 * a failure.
 */
#include "delivery/update_manifest.h"

#include <openssl/evp.h>

#include <cmath>
#include <memory>

#include "common/text.h"
#include "runtime/branding.h"

namespace orvo::delivery {

namespace {

constexpr std::string_view kSignedTextHeader = "orvo-update-manifest-v1";
constexpr std::size_t kSignatureBytes = 64;

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verifies(const std::string& key, const std::string& signature,
                      const std::string& message) {
  // Takes raw key bytes, not hexadecimal text; OpenSSL returns null for a key of the wrong length,
  // which ends as a plain refusal.
  std::unique_ptr<EVP_PKEY, KeyFree> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 hashes the message itself, which also means the whole
  // message goes into a single EVP_DigestVerify call.
  if (!pkey || !ctx ||
      EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  // Only 1 means valid: a wrong signature gives 0 and other errors may be negative, so a test for
  // non-zero would accept failures.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

bool is_https(std::string_view url) { return common::starts_with_icase(url, "https://"); }

std::string status_text(const HttpResponse& response) {
  std::string text = "HTTP Error " + std::to_string(response.status);
  if (!response.reason.empty()) text += ": " + response.reason;
  return text;
}

// One GET of the manifest with one user agent: the parsed object, or the failure text and
// whether the other agent is worth a try.
struct ManifestAttempt {
  std::optional<common::Json> manifest;
  std::string error;
  bool retry = false;
};

ManifestAttempt get_manifest(const std::string& url, const std::string& agent,
                             const UpdateContext& ctx, double timeout_s) {
  HttpRequest request;
  request.url = url;
  request.headers = {{"Accept", "application/json"}, {"User-Agent", agent}};
  request.max_response_bytes = kMaxManifestBytes;
  const UrlOpenResult r = urlopen(request, ctx.trust, timeout_s);
  if (!r.response) {
    const TransferFailure f = r.failure.value_or(TransferFailure{.text = "no answer"});
    // TLS trouble earns a second try, recognised by the flag or by "ssl" in the text; other
    // transfer failures do not.
    const bool tls = f.certificate_problem || common::contains_icase(f.text, "ssl");
    return {std::nullopt, humanize_ssl_error(f), tls};
  }
  if (r.response->status < 200 || r.response->status >= 300) {
    return {std::nullopt, status_text(*r.response), r.response->status == 403};
  }
  const std::string& body = r.response->body;
  // A byte-order mark is itself valid UTF-8, so it needs its own test.
  if (body.starts_with("\xEF\xBB\xBF") || !common::is_valid_utf8(body)) {
    return {std::nullopt, "manifest is not valid JSON", false};
  }
  auto parsed = common::parse_json(body);
  if (!parsed) return {std::nullopt, "manifest is not valid JSON", false};
  if (!parsed->is_object()) return {std::nullopt, "manifest is not a JSON object", false};
  return {std::move(parsed), "", false};
}

std::string trimmed_text(const common::Json& m, std::string_view key) {
  return common::trim(common::get_string(m, key).value_or(""));
}

}  // namespace

std::string manifest_signed_text(const common::Json& manifest) {
  std::string text(kSignedTextHeader);
  for (const char* field : kSignedManifestFields) {
    const common::Json& v = common::member_or_null(manifest, field);
    text += '\n';
    text += field;
    text += '=';
    // Compact output with UTF-8 left unescaped, so "ç" is signed as its two bytes. The type counts
    // too: 1048576 gives size=1048576, while the text gives size="1048576". Invalid UTF-8 is
    // replaced instead of throwing.
    text += v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  }
  return text;
}

std::string check_manifest_signature(const common::Json& manifest,
                                     const std::vector<std::string>& public_keys) {
  // Malformed keys are dropped first, so a list holding nothing else is reported as having no key.
  const auto keys = detail::usable_public_keys(public_keys);
  if (keys.empty()) return "nenhuma chave pública de atualização neste build";
  const auto hex = common::trim(common::get_string(manifest, "signature").value_or(""));
  const auto signature = detail::hex_bytes(hex);
  if (!signature || signature->size() != kSignatureBytes) {
    return "assinatura do manifesto inválida";
  }
  const std::string message = manifest_signed_text(manifest);
  // One matching key is enough, which lets a build accept manifests signed with an earlier key
  // beside the current one.
  for (const auto& key : keys) {
    if (ed25519_verifies(key, *signature, message)) return "";
  }
  return "assinatura do manifesto inválida";
}

std::vector<std::string> update_user_agents() {
  const std::string own = runtime::user_agent();
  return {own,
          "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
          "Chrome/120.0.0.0 Safari/537.36 " +
              own};
}

// Each member read below is listed in kSignedManifestFields. A new one must be added there as
// well, or it could be changed without breaking the signature.
UpdateResult<UpdateInfo> read_update_info(const common::Json& m, const UpdateContext& ctx) {
  UpdateInfo info;
  info.version = trimmed_text(m, "version");
  info.url = trimmed_text(m, "url");
  info.sha256 = common::ascii_lower(trimmed_text(m, "sha256"));
  const common::Json& size = common::member_or_null(m, "size");
  if (size.is_number_unsigned()) {
    info.size = size.get<std::uint64_t>();
  } else if (const auto n = common::as_number(size); n && *n >= 0 && *n < 1.8e19) {
    info.size = static_cast<std::uint64_t>(std::floor(*n));
  }
  info.notes = trimmed_text(m, "notes");
  if (auto min = trimmed_text(m, "min_version"); !min.empty()) info.min_version = std::move(min);
  info.current = ctx.current_version;
  if (info.version.empty() || info.url.empty() || info.sha256.empty()) {
    return UpdateResult<UpdateInfo>::failed("manifest missing version/url/sha256");
  }
  if (!is_https(info.url)) return UpdateResult<UpdateInfo>::failed("update url must be HTTPS");
  const std::string channel = common::ascii_lower(trimmed_text(m, "channel"));
  // The settings are loaded only for a beta manifest. Other channel names are not filtered.
  if (channel == "beta" && load_update_config(ctx).channel == "stable") return {};
  // A version that is not newer is never installed: a signed manifest replayed from the past
  // must not take the program back, whatever its min_version says.
  if (!is_newer(info.version, info.current)) return {};
  // With 1.1.76 running, min_version "1.2" forces the update and "1.0.0" does not; without
  // min_version it is never forced.
  info.forced = info.min_version && is_newer(*info.min_version, info.current);
  return {std::move(info), ""};
}

UpdateResult<UpdateInfo> fetch_update_info(const UpdateContext& ctx, double timeout_s) {
  const std::string url = manifest_url(ctx);
  if (url.empty()) return {};
  if (!is_https(url)) return UpdateResult<UpdateInfo>::failed("manifest_url must be HTTPS");
  ManifestAttempt got;
  for (const auto& agent : update_user_agents()) {
    got = get_manifest(url, agent, ctx, timeout_s);
    // Stops at a manifest or at a failure another agent would not change; otherwise the last
    // agent's error is the one reported.
    if (got.manifest || !got.retry) break;
  }
  if (!got.manifest) return UpdateResult<UpdateInfo>::failed(got.error);
  // Must stay ahead of read_update_info, so that no field is acted on before the signature covers
  // it.
  if (auto refused = check_manifest_signature(*got.manifest, ctx.public_keys); !refused.empty()) {
    return UpdateResult<UpdateInfo>::failed(std::move(refused));
  }
  return read_update_info(*got.manifest, ctx);
}

}  // namespace orvo::delivery
