// The loopback SMTP server of the e-mail tests: smtp_server.py run by Debian's own python3 as a
// child process for the life of this object, with or without STARTTLS. When python3 or its
// aiosmtpd package is missing, available() is false and the tests skip.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "testing/test_pki.h"
#include "testing/test_util.h"

namespace orvo::delivery::testhelpers {

struct ReceivedMail {
  common::Json info;       // envelope, headers, body, attachment name, authenticated, tls
  std::string raw;         // the message as received
  std::string attachment;  // the attachment's decoded bytes
};

class LoopbackSmtp {
 public:
  // With cert: STARTTLS required and AUTH only inside it; without: no STARTTLS offered.
  LoopbackSmtp(std::string user, std::string password,
               const std::optional<orvo::testing::TestCertificate>& cert);
  ~LoopbackSmtp();
  LoopbackSmtp(const LoopbackSmtp&) = delete;
  LoopbackSmtp& operator=(const LoopbackSmtp&) = delete;

  bool available() const { return port_ > 0; }
  int port() const { return port_; }
  std::vector<std::string> commands() const;  // STARTTLS, AUTH tls=..., LOGIN ok, DATA ...
  std::vector<ReceivedMail> received() const;

 private:
  orvo::testing::TempDir dir_;
  std::thread child_;
  int port_ = 0;
};

}  // namespace orvo::delivery::testhelpers
