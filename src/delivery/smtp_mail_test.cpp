/*
 * Checks the mail composer as plain functions and the sender against an SMTP server on the
 * loopback interface. The fixture prepares a small attachment, a CA bundle and complete settings;
 * each test changes just the fields it is about. The server records the commands and mails it
 * sees, so the tests can tell a refusal before connecting from one during the exchange. Tests that
 * need the server are skipped when it is not available.
 */
#include "delivery/smtp_mail.h"

#include <gtest/gtest.h>

#include "delivery/testhelpers/loopback_smtp.h"
#include "testing/loopback_https.h"
#include "testing/test_pki.h"
#include "testing/test_util.h"

namespace orvo::delivery {
namespace {

namespace fs = std::filesystem;
using common::Json;
using orvo::delivery::testhelpers::LoopbackSmtp;
using orvo::testing::TempDir;
using orvo::testing::TestPki;

// A full address, because it also serves as the sender while from_addr is empty.
constexpr const char* kUser = "oficina@loja.com.br";
constexpr const char* kPassword = "s3nha-da-loja";

// Built on first use and shared by the tests of the process, so the servers' certificates and the
// bundles come from the same set of roots.
const TestPki& pki() {
  static const TestPki shared;
  return shared;
}

class SmtpMail : public ::testing::Test {
 protected:
  SmtpMail() {
    orvo::testing::write_pem_bundle(dir_ / "bundle.pem", {pki().bundle_root});
    // With no system store folder, the bundle is the trust the test server has to chain to.
    options_.trust = {.system_store_folder = std::nullopt, .ca_bundle = dir_ / "bundle.pem"};
    // The content includes a line with a single dot, which would end the SMTP data early if it
    // were sent unencoded.
    orvo::testing::write_text(zip_, std::string("PK\x03\x04 zip bytes \r\n.\r\n", 20));
    // Port 0 would mean 587, so tests that reach a server put its port here first.
    email_ = {.enabled = true,
              .smtp_host = "127.0.0.1",
              .smtp_port = 0,
              .use_tls = true,
              .username = kUser,
              .password = kPassword,
              .from_addr = "",
              .to_addr = "a@loja.com"};
  }

  // dir_ has to be declared before zip_, whose initializer uses it.
  TempDir dir_;
  fs::path zip_ = dir_ / "Dump_X.zip";
  SmtpOptions options_;
  EmailSettings email_;
};

TEST_F(SmtpMail, HeaderValuesStayOneLineAndEncodeNonAscii) {
  EXPECT_EQ(detail::header_value("Dell\r\nBcc: x@y"), "DellBcc: x@y");
  EXPECT_EQ(detail::header_value("Ação"), "=?UTF-8?B?QcOnw6Nv?=");
  // The lone 0xC3 bytes are not valid UTF-8, so it is the sanitized text that gets encoded. It
  // must exceed the 45 bytes of one encoded word for the fold to appear.
  const std::string long_word =
      detail::header_value(std::string(30, 'a') + std::string(40, '\xc3'));
  EXPECT_NE(long_word.find("\r\n =?UTF-8?B?"), std::string::npos);  // folded, still one header
  EXPECT_EQ(detail::address_header_value("José <jose@x.com>, b@y.com\r\nBcc: c@z"),
            "=?UTF-8?B?Sm9zw6k=?= <jose@x.com>, b@y.comBcc: c@z");
  const std::string message = detail::compose_message({.from = "a@b.c",
                                                       .to = "d@e.f",
                                                       .subject = "s",
                                                       .body = "b",
                                                       .attachment_name = "z.zip",
                                                       .attachment = "PK",
                                                       .boundary = "XX",
                                                       .unix_time = 1714572202});
  EXPECT_NE(message.find("\r\nDate: Wed, 01 May 2024 14:03:22 +0000\r\n"), std::string::npos);
  // The empty item after the last comma gives no address.
  EXPECT_EQ(detail::mail_addresses(" José <jose@x.com>, b@y.com ,"),
            (std::vector<std::string>{"jose@x.com", "b@y.com"}));
}

TEST_F(SmtpMail, IncompleteSettingsAreRefusedWithoutConnecting) {
  std::vector<EmailSettings> cases(3, email_);
  cases[0].smtp_host = " ";
  cases[1].to_addr = "";
  // from_addr is empty too, so without the user name no sender is left.
  cases[2].username = "";
  cases[2].use_tls = false;
  for (const EmailSettings& e : cases) {
    EXPECT_EQ(send_email_zip(zip_, "s", "b", e, options_).error, "SMTP incompleto (host/from/to)");
  }
  EmailSettings clear = email_;
  clear.use_tls = false;
  // Nothing listens on this port. An attempt to connect would show up as a connection error, so
  // its absence below proves that the refusal came first.
  clear.smtp_port = orvo::testing::closed_loopback_port();
  const EmailSendResult r = send_email_zip(zip_, "s", "b", clear, options_);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("TLS"), std::string::npos) << r.error;
  EXPECT_EQ(r.error.find("Couldn't connect"), std::string::npos) << r.error;
}

TEST_F(SmtpMail, LoginGoesInsideStartTlsAndASubjectWithLineBreaksStaysOneHeader) {
  LoopbackSmtp smtp(kUser, kPassword, pki().server_by_bundle_root);
  if (!smtp.available()) GTEST_SKIP() << "/usr/bin/python3 with aiosmtpd is not available";
  email_.smtp_port = smtp.port();
  const EmailSendResult r = send_email_zip(
      zip_, "[Orvo Vantrex DUMP] LENOVO\r\nBcc: intruso@fora.com\r\n\r\nfim", "", email_, options_);
  ASSERT_TRUE(r.ok) << r.error;
  // The order is the point: STARTTLS comes before AUTH, and the login is seen with TLS active.
  EXPECT_EQ(smtp.commands(),
            (std::vector<std::string>{"STARTTLS", "AUTH tls=True", "LOGIN ok", "DATA"}));
  const auto mails = smtp.received();
  ASSERT_EQ(mails.size(), 1U);
  int subjects = 0;
  // The injected line may appear only inside the subject's text, neither as a header nor, further
  // down, as a recipient.
  for (const Json& h : mails[0].info["headers"]) {
    EXPECT_NE(h[0], "Bcc");
    if (h[0] == "Subject") {
      ++subjects;
      EXPECT_EQ(h[1], "[Orvo Vantrex DUMP] LENOVOBcc: intruso@fora.comfim");
    }
  }
  EXPECT_EQ(subjects, 1);
  EXPECT_EQ(mails[0].info["rcpt_tos"], Json::array({"a@loja.com"}));
  // An empty body carries the subject, as text.
  EXPECT_EQ(mails[0].info["body"],
            "[Orvo Vantrex DUMP] LENOVO\r\nBcc: intruso@fora.com\r\n\r\nfim");
  // The round trip covers the lone dot line in the attachment.
  EXPECT_EQ(mails[0].attachment, orvo::testing::slurp(zip_));
}

TEST_F(SmtpMail, ServerWithoutStartTlsGetsNoAuth) {
  // Without a server identity the server offers no STARTTLS, while use_tls stays on in the
  // settings, so the client has to give up before AUTH.
  LoopbackSmtp smtp(kUser, kPassword, std::nullopt);
  if (!smtp.available()) GTEST_SKIP() << "/usr/bin/python3 with aiosmtpd is not available";
  email_.smtp_port = smtp.port();
  const EmailSendResult r = send_email_zip(zip_, "s", "b", email_, options_);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(smtp.commands().empty());  // neither AUTH nor DATA
  EXPECT_TRUE(smtp.received().empty());
}

TEST_F(SmtpMail, WithoutTlsAndWithoutUserItIsSentUnauthenticated) {
  LoopbackSmtp smtp(kUser, kPassword, std::nullopt);
  if (!smtp.available()) GTEST_SKIP() << "/usr/bin/python3 with aiosmtpd is not available";
  email_.smtp_port = smtp.port();
  email_.use_tls = false;
  email_.username = "";
  // The display name belongs to the From header alone; the envelope sender checked below is the
  // bare address.
  email_.from_addr = "Bancada <bancada@loja.com>";
  const EmailSendResult r = send_email_zip(zip_, "s", "corpo", email_, options_);
  ASSERT_TRUE(r.ok) << r.error;
  const auto mails = smtp.received();
  ASSERT_EQ(mails.size(), 1U);
  EXPECT_EQ(mails[0].info["mail_from"], "bancada@loja.com");
  EXPECT_FALSE(mails[0].info["authenticated"].get<bool>());
  EXPECT_EQ(mails[0].info["body"], "corpo");
}

}  // namespace
}  // namespace orvo::delivery
