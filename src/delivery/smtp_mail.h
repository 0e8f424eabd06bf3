// The dump e-mail: one MIME message (UTF-8 text and the zip attached) sent through the shop's
// SMTP server. A login only ever goes out inside STARTTLS; a server that does not offer it gets
// no AUTH and no message. Header values that come from the machine's firmware cannot add header
// lines. Blocks on the caller's thread; no state; the password is part of no result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/delivery_settings.h"
#include "delivery/ssl_util.h"

namespace orvo::delivery {

inline constexpr double kSmtpTimeoutS = 45.0;

struct EmailSendResult {
  bool ok = false;
  std::string error;  // when not ok
};

struct SmtpOptions {
  TrustSettings trust{};                    // its CA bundle verifies the server after STARTTLS
  double timeout_s = kSmtpTimeoutS;         // connecting, and any stall of the exchange
  std::optional<double> total_timeout_s{};  // the whole exchange, when bounded
};

// Sends the zip to the recipients of to_addr. Fails without connecting when the host, the
// recipient or the sender is missing, or when a login would have to go out without TLS.
EmailSendResult send_email_zip(const std::filesystem::path& zip, std::string_view subject,
                               std::string_view body, const EmailSettings& email,
                               const SmtpOptions& options = {});

namespace detail {

// A header value on one line: CR and LF removed, non-ASCII text as RFC 2047 encoded words.
std::string header_value(std::string_view text);
// An address list header: each "Name <address>" keeps its address and gets its name encoded.
std::string address_header_value(std::string_view text);
// The bare addresses of an address list ("a@b, Name <c@d>" gives a@b and c@d).
std::vector<std::string> mail_addresses(std::string_view list);

struct MailParts {
  std::string from;
  std::string to;
  std::string subject;
  std::string body;
  std::string attachment_name;
  std::string attachment;
  std::string boundary;
  std::int64_t unix_time = 0;
};
std::string compose_message(const MailParts& parts);

}  // namespace detail

}  // namespace orvo::delivery
