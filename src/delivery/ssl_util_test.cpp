/*
 * Runs urlopen against loopback HTTPS servers whose certificates come from a test PKI, and checks
 * which trust source gets through and after how many tries. The TrustOrder fixture writes the
 * store and bundle files and hands their paths over in trust_; a test then picks the server
 * certificate so that a chosen source succeeds or fails. Counts come from both ends: attempts from
 * the client, handshakes and logged requests from the server. Failure texts and the list of
 * sources are also tested directly, without a server.
 */
#include "delivery/ssl_util.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>
#include <utility>

#include "testing/loopback_https.h"
#include "testing/test_pki.h"
#include "testing/test_util.h"

namespace orvo::delivery {
namespace {

using orvo::testing::CannedReply;
using orvo::testing::LoggedRequest;
using orvo::testing::LoopbackHttpsServer;
using orvo::testing::TempDir;
using orvo::testing::TestCertificate;
using orvo::testing::TestPki;

constexpr std::string_view kAdviceStart =
    "HTTPS bloqueado por antivírus/proxy (certificado próprio na cadeia).";
constexpr std::string_view kAdviceEnd =
    "ou desligue «inspeção HTTPS / SSL scanning» no AV deste PC.";

bool is_advice(const std::string& text) {
  return text.starts_with(kAdviceStart) && text.ends_with(kAdviceEnd);
}

TEST(HumanizeSslError, GivesTheAdviceForCertificateFailuresAndTheFirstLineOtherwise) {
  const std::string long_line(300, 'x');
  struct Case {
    std::string text;
    std::string want;  // "advice" for the fixed advice
  };
  // The third case has its certificate wording on the second line, so the whole text must be
  // searched before it is cut to one line. In the accented case 219 letters plus "ç" make 220
  // characters but 221 bytes, since "ç" takes two in UTF-8: the limit counts characters, and a cut
  // at byte 220 would split the letter.
  const Case cases[] = {
      {"[SSL: CERTIFICATE_VERIFY_FAILED] certificate verify failed (_ssl.c:1006)", "advice"},
      {"SSL certificate problem: self-signed certificate", "advice"},
      {"erro qualquer\nunable to get local issuer certificate", "advice"},
      {"Couldn't connect to server\nsecond line", "Couldn't connect to server"},
      {"linha um\r\nlinha dois", "linha um"},
      {long_line + "\nfim", std::string(220, 'x')},
      {std::string(219, 'a') + "çé", std::string(219, 'a') + "ç"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string got = humanize_ssl_error(c.text);
    if (c.want == "advice") {
      EXPECT_TRUE(is_advice(got)) << c.text << " -> " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
  // The text here says nothing about certificates, so the flag alone must bring the advice.
  EXPECT_TRUE(is_advice(humanize_ssl_error(
      TransferFailure{.code = 60, .certificate_problem = true, .text = "anything at all"})));
  EXPECT_EQ(humanize_ssl_error(TransferFailure{.code = 7, .text = "Couldn't connect to server"}),
            "Couldn't connect to server");
}

// The trust sources of one machine: the stand-in stores (store root in "ROOT", its
// intermediate in "CA") and a CA bundle holding the other root.
class TrustOrder : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so a test may delete or add files here without
  // touching the others.
  TrustOrder() {
    orvo::testing::write_der(dir_ / "stores/ROOT/root.der", pki_.store_root);
    orvo::testing::write_der(dir_ / "stores/CA/intermediate.der", pki_.store_intermediate);
    orvo::testing::write_pem_bundle(dir_ / "bundle.pem", {pki_.bundle_root});
    trust_.system_store_folder = dir_ / "stores";
    trust_.ca_bundle = dir_ / "bundle.pem";
  }

  static UrlOpenResult get(const LoopbackHttpsServer& server, const TrustSettings& trust,
                           double timeout_s = 10) {
    return urlopen({.url = server.url() + "/ping"}, trust, timeout_s);
  }

  static LoopbackHttpsServer::Handler answer(CannedReply reply) {
    return [reply](const LoggedRequest&) { return reply; };
  }

  TestPki pki_;
  TempDir dir_;
  TrustSettings trust_;
};

TEST_F(TrustOrder, EachServerIsReachedWithTheFirstSourceThatTrustsIt) {
  struct Case {
    const char* name;
    const TestCertificate* cert;
    int attempts;
    TrustSourceKind source;
  };
  // The third server shows the fallback: the stores source refuses its chain as attempt 1, the
  // bundle accepts it as attempt 2.
  const Case cases[] = {
      {"signed by the store root", &pki_.server_by_store_root, 1, TrustSourceKind::kSystemStores},
      {"chain completed by the CA store", &pki_.server_by_intermediate, 1,
       TrustSourceKind::kSystemStores},
      {"signed by the bundle root", &pki_.server_by_bundle_root, 2, TrustSourceKind::kCaBundle},
  };
  for (const auto& c : cases) {
    LoopbackHttpsServer server(*c.cert, answer(CannedReply::ok(true)));
    const UrlOpenResult r = get(server, trust_);
    ASSERT_TRUE(r.response) << c.name << ": " << (r.failure ? r.failure->text : "");
    EXPECT_EQ(r.response->status, 200) << c.name;
    EXPECT_EQ(r.attempts, c.attempts) << c.name;
    EXPECT_EQ(server.handshakes(), c.attempts) << c.name;
    EXPECT_EQ(r.answered_with, c.source) << c.name;
    // A refused certificate ends the connection before the request is sent, so even two handshakes
    // leave one request.
    EXPECT_EQ(server.requests().size(), 1U) << c.name;
  }
}

TEST_F(TrustOrder, AnUntrustedServerFailsOnEverySourceWithTheAdvice) {
  LoopbackHttpsServer server(pki_.self_signed, answer(CannedReply::ok(true)));
  const UrlOpenResult r = get(server, trust_);
  ASSERT_FALSE(r.response);
  ASSERT_TRUE(r.failure);
  EXPECT_TRUE(r.failure->certificate_problem);
  EXPECT_EQ(r.failure->text, "SSL certificate problem: self-signed certificate");
  EXPECT_TRUE(is_advice(humanize_ssl_error(*r.failure)));
  // Stores, bundle, TLS defaults and the client's default each refuse the certificate once; the
  // failure returned is the last one's.
  EXPECT_EQ(r.attempts, 4);
  EXPECT_EQ(server.handshakes(), 4);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TrustOrder, ACertificateOfTheCaStoreNeverAnchorsTrust) {
  // Without ROOT only the intermediate is left, in CA. If it could anchor trust, the first attempt
  // would get an answer, because it signed this server's certificate directly.
  std::filesystem::remove_all(dir_ / "stores/ROOT");
  LoopbackHttpsServer server(pki_.server_by_intermediate, answer(CannedReply::ok(true)));
  const UrlOpenResult r = get(server, trust_);
  ASSERT_FALSE(r.response);
  EXPECT_TRUE(r.failure->certificate_problem);
  EXPECT_EQ(r.attempts, 4);  // the stores source still ran, with the intermediate as a helper
}

TEST_F(TrustOrder, CaFilesNamedByTheEnvironmentAreNeverTrusted) {
  // The user's own CA, as a file and as a hashed folder, and a server (an intercepting proxy)
  // whose certificate it signed.
  orvo::testing::write_pem_bundle(dir_ / "mine.pem", {pki_.store_root});
  char hashed[32];
  // OpenSSL finds a CA in a hashed folder by file name: eight hex digits of the subject hash, then
  // .0 for the first with that hash. Under another name the file would be overlooked and the
  // folder case would prove nothing.
  std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(pki_.store_root.cert()));
  orvo::testing::write_pem_bundle(dir_ / "mine.d" / hashed, {pki_.store_root});
  const std::pair<const char*, std::filesystem::path> variables[] = {
      {"SSL_CERT_FILE", dir_ / "mine.pem"}, {"SSL_CERT_DIR", dir_ / "mine.d"}};
  for (const auto& [name, value] : variables) {
    SCOPED_TRACE(name);
    const orvo::testing::ScopedEnv planted(name, value.string());
    LoopbackHttpsServer server(pki_.server_by_store_root, answer(CannedReply::ok(true)));
    // The stores are left out because they hold the root that signed this server, which would then
    // be rightly trusted; the bundle holds only the other root.
    const TrustSettings trust{.system_store_folder = std::nullopt,
                              .ca_bundle = dir_ / "bundle.pem"};
    const UrlOpenResult r = get(server, trust);
    EXPECT_FALSE(r.response);
    ASSERT_TRUE(r.failure);
    EXPECT_TRUE(r.failure->certificate_problem);
    EXPECT_EQ(r.attempts, 3) << "bundle, TLS defaults and the client's default all refused it";
    EXPECT_TRUE(server.requests().empty()) << "no request reached the interceptor";
  }
}

TEST_F(TrustOrder, TheSourcesPresentDependOnWhatCanBeLoaded) {
  using K = TrustSourceKind;
  std::filesystem::create_directories(dir_ / "empty");
  // A file that exists but holds no certificate must drop the bundle source just as a missing file
  // does.
  orvo::testing::write_text(dir_ / "not-a-bundle.pem", "hello\n");
  struct Case {
    const char* name;
    TrustSettings trust;
    std::vector<K> want;
  };
  const Case cases[] = {
      {"stores and bundle",
       trust_,
       {K::kSystemStores, K::kCaBundle, K::kTlsDefaults, K::kClientDefault}},
      {"no stores on this system",
       {std::nullopt, dir_ / "bundle.pem"},
       {K::kCaBundle, K::kTlsDefaults, K::kClientDefault}},
      {"bundle missing",
       {dir_ / "stores", dir_ / "missing.pem"},
       {K::kSystemStores, K::kTlsDefaults, K::kClientDefault}},
      {"bundle without certificates",
       {std::nullopt, dir_ / "not-a-bundle.pem"},
       {K::kTlsDefaults, K::kClientDefault}},
  };
  for (const auto& c : cases) {
    std::vector<K> got;
    for (const auto& s : iter_ssl_contexts(c.trust)) got.push_back(s.kind);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST_F(TrustOrder, AnswersAndOtherFailuresEndTheTrialAtOnce) {
  // Reached with the bundle, so one certificate failure comes first.
  LoopbackHttpsServer forbidden(pki_.server_by_bundle_root,
                                answer(CannedReply::with_status(403, "proibido")));
  const UrlOpenResult denied =
      urlopen({.method = "POST", .url = forbidden.url() + "/up", .body = "a=1"}, trust_, 10);
  ASSERT_TRUE(denied.response);
  EXPECT_EQ(denied.response->status, 403);
  EXPECT_EQ(denied.response->reason, "Forbidden");
  EXPECT_EQ(denied.response->body, "proibido");
  EXPECT_EQ(denied.attempts, 2);
  // The first attempt failed in the handshake, so the POST and its body reached the server once,
  // not twice.
  ASSERT_EQ(forbidden.requests().size(), 1U);
  EXPECT_EQ(forbidden.requests()[0].method, "POST");
  EXPECT_EQ(forbidden.requests()[0].body, "a=1");

  // Nothing listens on this port, so the connection fails before any certificate is seen, and no
  // other source is tried.
  const UrlOpenResult refused =
      urlopen({.url = "https://127.0.0.1:" + std::to_string(orvo::testing::closed_loopback_port())},
              trust_, 10);
  ASSERT_TRUE(refused.failure);
  EXPECT_FALSE(refused.failure->certificate_problem);
  EXPECT_EQ(refused.failure->text, "Couldn't connect to server");
  EXPECT_EQ(refused.attempts, 1);

  // The store root signed this certificate, so the first source gets past the handshake and the
  // 0.5 s limit runs out while the delayed reply is awaited.
  LoopbackHttpsServer slow(pki_.server_by_store_root, answer(CannedReply::ok(true).after(30)));
  const UrlOpenResult late = get(slow, trust_, 0.5);
  ASSERT_TRUE(late.failure);
  EXPECT_EQ(late.failure->text, "Timeout was reached");
  EXPECT_EQ(late.attempts, 1);
}

TEST_F(TrustOrder, AnAnswerLargerThanTheCapIsAFailure) {
  LoopbackHttpsServer big(pki_.server_by_store_root,
                          answer(CannedReply::with_status(200, std::string(5000, 'z'))));
  // 5000 bytes pass the cap of 4096, which is no certificate failure, so one attempt settles it.
  const UrlOpenResult r = urlopen({.url = big.url(), .max_response_bytes = 4096}, trust_, 10);
  ASSERT_FALSE(r.response);
  ASSERT_TRUE(r.failure);
  EXPECT_TRUE(r.failure->too_large);
  EXPECT_EQ(r.failure->text, "resposta grande demais (limite de 4096 bytes)");
  EXPECT_EQ(r.attempts, 1);

  // A body exactly as long as the cap is still accepted.
  const UrlOpenResult fits = urlopen({.url = big.url(), .max_response_bytes = 5000}, trust_, 10);
  ASSERT_TRUE(fits.response);
  EXPECT_EQ(fits.response->body.size(), 5000U);
}

}  // namespace
}  // namespace orvo::delivery
