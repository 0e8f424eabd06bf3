/*
 * Builds one MIME message in memory and sends it with libcurl's SMTP client in a single blocking
 * transfer. send_email_zip checks the settings first, then reads the attachment, composes the
 * message and configures the client, so a refused setting costs no file or network access. The
 * addresses, the subject and the attachment name pass through one_line on their way into the
 * message, which is what keeps a line break in them from starting a new header. The client pulls
 * the finished message through on_read, with an Upload as the cursor. The once-only client
 * initialisation is the only state that outlives a call.
 */
#include "delivery/smtp_mail.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>

#include "common/numbers.h"
#include "common/text.h"
#include "delivery/plain_file.h"

namespace orvo::delivery {

namespace detail {

namespace {

// The longest line MIME allows for base64, not counting the CRLF. It is a multiple of 4, so a cut
// never splits a group of four characters.
constexpr std::size_t kBase64LineChars = 76;
// 45 bytes make 60 base64 characters: an encoded word stays within 75 characters.
constexpr std::size_t kEncodedWordBytes = 45;

// Reserves four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 = 2
// groups, so 8 characters. EVP_EncodeBlock also writes a closing NUL, which lands on the string's
// own terminator. The length goes in as an int, so the input has to stay below 2 GiB.
std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

// Encodes the whole input before cutting it, so padding can only stand at the very end. 100 bytes
// become 136 characters, cut into lines of 76 and 60. The last line gets its CRLF too, which puts
// the boundary that follows on a line of its own; empty input gives no line.
std::string base64_lines(std::string_view bytes) {
  const std::string flat = base64(bytes);
  std::string out;
  for (std::size_t i = 0; i < flat.size(); i += kBase64LineChars) {
    out += flat.substr(i, kBase64LineChars) + "\r\n";
  }
  return out;
}

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
// ASCII.
bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Drops line breaks and NULs without leaving a space, so "a\r\nb" becomes "ab". The text is
// sanitized first because encoded_words relies on valid UTF-8.
std::string one_line(std::string_view text) {
  std::string out;
  for (const char c : common::sanitize_utf8(text)) {
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  }
  return out;
}

// Encoded words of at most kEncodedWordBytes each, never splitting a character.
std::string encoded_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    // If the cut would fall inside a character, it moves back to that character's first byte. With
    // 44 ASCII letters and then a two-byte character, 45 points at the second byte, so the word
    // ends at 44. Valid UTF-8 needs at most three steps back, so the loop always advances.
    std::size_t end = std::min(text.size(), i + kEncodedWordBytes);
    while (end < text.size() && end > i && common::is_utf8_continuation(text[end])) --end;
    words.push_back("=?UTF-8?B?" + base64(text.substr(i, end - i)) + "?=");
    i = end;
  }
  // CRLF and a space fold the header onto a continuation line. Mail readers drop white space
  // between adjacent encoded words, so the text joins up again without a gap.
  return common::join(words, "\r\n ");
}

// The day and month names are fixed tables because the header needs English names whatever the
// locale. The time is UTC, hence the constant +0000.
std::string rfc5322_date(std::int64_t unix_time) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  using namespace std::chrono;
  const sys_seconds t{seconds{unix_time}};
  // floor rounds towards the past, so the time of day stays positive before 1970 as well: -1 gives
  // 23:59:59 on 31 December 1969.
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char buf[64];
  // c_encoding counts from Sunday as 0 and matches kDays directly; months count from 1, so kMonths
  // needs the minus 1.
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d +0000",
                kDays[weekday{day}.c_encoding()], static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

// Works on bytes, not characters: "ç" is C3 A7 and becomes "%C3%A7", and a space becomes "%20".
std::string percent_utf8(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// The quoted form is used only when nothing in the name needs escaping, since a quote or a
// backslash would change where the value ends. Other names take the extended form: "Ação.zip"
// becomes filename*=UTF-8''A%C3%A7%C3%A3o.zip.
std::string filename_param(std::string_view name) {
  const std::string clean = one_line(name);
  if (is_ascii(clean) && clean.find_first_of("\"\\") == std::string::npos) {
    return "filename=\"" + clean + "\"";
  }
  return "filename*=UTF-8''" + percent_utf8(clean);
}

}  // namespace

std::string header_value(std::string_view text) {
  const std::string clean = one_line(text);
  return is_ascii(clean) ? clean : encoded_words(clean);
}

std::string address_header_value(std::string_view text) {
  std::vector<std::string> out;
  // Line breaks are gone before the split, so text after one stays part of its list item.
  for (const std::string& part : common::split(one_line(text), ',')) {
    const std::string item = common::trim(part);
    if (item.empty()) continue;
    const std::size_t open = item.rfind('<');
    // A bare address, or one in brackets without a name before it, has nothing to encode and is
    // kept as it is.
    if (open == std::string::npos || open == 0) {
      out.push_back(item);
      continue;
    }
    std::string name = common::trim(std::string_view(item).substr(0, open));
    if (is_ascii(name)) {
      out.push_back(item);
    } else {
      out.push_back(encoded_words(name) + " " + item.substr(open));
    }
  }
  return common::join(out, ", ");
}

std::vector<std::string> mail_addresses(std::string_view list) {
  std::vector<std::string> out;
  for (std::string part : common::split(one_line(list), ',')) {
    const std::size_t open = part.rfind('<');
    const std::size_t close = part.rfind('>');
    // Requiring close > open keeps the unsigned length below from wrapping on an item like ">x<".
    // Such an item is taken whole as the address.
    if (open != std::string::npos && close != std::string::npos && close > open) {
      part = part.substr(open + 1, close - open - 1);
    }
    part = common::trim(part);
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// Both parts are base64, whose alphabet has neither '-' nor '.', so no content line can be
// mistaken for a boundary or for the lone dot that ends SMTP data. The blank line after each
// header block and the final "--" of the closing boundary are part of the MIME syntax.
std::string compose_message(const MailParts& parts) {
  const std::string& b = parts.boundary;
  std::string m;
  m += "From: " + address_header_value(parts.from) + "\r\n";
  m += "To: " + address_header_value(parts.to) + "\r\n";
  m += "Subject: " + header_value(parts.subject) + "\r\n";
  m += "Date: " + rfc5322_date(parts.unix_time) + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n";
  m += "--" + b + "\r\n";
  m += "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  // Sanitizing makes the declared charset true for any input. Line breaks in the body survive,
  // unlike those in headers.
  m += base64_lines(common::sanitize_utf8(parts.body));
  m += "--" + b + "\r\n";
  m += "Content-Type: application/zip\r\nContent-Transfer-Encoding: base64\r\n";
  m += "Content-Disposition: attachment; " + filename_param(parts.attachment_name) + "\r\n\r\n";
  m += base64_lines(parts.attachment);
  m += "--" + b + "--\r\n";
  return m;
}

}  // namespace detail

namespace {

// Far above any dump; keeps a wrong path from filling memory.
constexpr std::size_t kMaxAttachmentBytes = std::size_t{64} << 20;

void init_client_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A view of the composed message and how far it has been read. The message must outlive the
// transfer.
struct Upload {
  std::string_view data;
  std::size_t sent = 0;
};

// Hands out the next piece, as much as fits: 100 bytes through a 64-byte buffer go as 64 and then
// 36. Once nothing is left it returns 0, which libcurl takes as the end of the upload.
std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  const std::size_t n = std::min(size * count, up->data.size() - up->sent);
  std::copy_n(up->data.data() + up->sent, n, buffer);
  up->sent += n;
  return n;
}

struct HandleFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A host name, an IPv4 address or a bracketed IPv6 address; nothing that could change the URL.
bool plausible_host(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return std::isalnum(c) != 0 || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  });
}

// 12 random bytes give 24 hex digits, 38 characters with the prefix, within the 70 that MIME
// allows. The fixed fallback also works, because the underscore cannot occur in base64 content.
std::string fresh_mime_boundary() {
  unsigned char id[12] = {};
  if (RAND_bytes(id, sizeof id) != 1) return "=_OrvoVantrex_dump_part";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "=_OrvoVantrex_";
  for (const unsigned char c : id) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

// Rounds up and never gives 0, which libcurl would read as its default or as no limit: 0.0004 s
// becomes 1 ms.
long ms(double seconds) { return static_cast<long>(std::max(1.0, std::ceil(seconds * 1000.0))); }

}  // namespace

EmailSendResult send_email_zip(const std::filesystem::path& zip, std::string_view subject,
                               std::string_view body, const EmailSettings& email,
                               const SmtpOptions& options) {
  const std::string host = common::trim(email.smtp_host);
  const std::string user = common::trim(email.username);
  std::string from = common::trim(email.from_addr);
  if (from.empty()) from = user;
  const std::string to = common::trim(email.to_addr);
  const std::vector<std::string> recipients = detail::mail_addresses(to);
  const std::vector<std::string> senders = detail::mail_addresses(from);
  // Tests the parsed lists and not the raw text, so a recipient field holding just "," is refused
  // as well.
  if (host.empty() || recipients.empty() || senders.empty()) {
    return {.ok = false, .error = "SMTP incompleto (host/from/to)"};
  }
  if (!email.use_tls && !user.empty()) {
    return {.ok = false,
            .error = "SMTP: login exige TLS (STARTTLS); ative use_tls - nada foi enviado"};
  }
  if (!plausible_host(host)) return {.ok = false, .error = "SMTP: servidor inválido"};
  if (email.smtp_port < 0 || email.smtp_port > 65535) {
    return {.ok = false, .error = "SMTP: porta inválida"};
  }
  const int port = email.smtp_port == 0 ? 587 : email.smtp_port;

  const auto bytes = read_plain_file(zip, kMaxAttachmentBytes);
  if (!bytes) return {.ok = false, .error = "SMTP: não foi possível ler o anexo"};
  // An empty body is replaced by the subject as it was passed in, with its line breaks.
  const std::string message =
      detail::compose_message({.from = from,
                               .to = to,
                               .subject = std::string(subject),
                               .body = std::string(body.empty() ? subject : body),
                               .attachment_name = zip.filename().string(),
                               .attachment = *bytes,
                               .boundary = fresh_mime_boundary(),
                               .unix_time = static_cast<std::int64_t>(std::time(nullptr))});

  init_client_once();
  std::unique_ptr<CURL, HandleFree> handle(curl_easy_init());
  if (!handle) return {.ok = false, .error = "SMTP: cliente indisponível"};
  CURL* h = handle.get();
  curl_slist* list = nullptr;
  for (const std::string& r : recipients) {
    // A failed append returns null and leaves the old list allocated, so the result is held apart
    // until it is known to be good.
    curl_slist* grown = curl_slist_append(list, ("<" + r + ">").c_str());
    if (grown == nullptr) {
      curl_slist_free_all(list);
      return {.ok = false, .error = "SMTP: sem memória"};
    }
    list = grown;
  }
  const std::unique_ptr<curl_slist, ListFree> rcpt(list);
  const std::string url = "smtp://" + host + ":" + std::to_string(port);
  const std::string mail_from = "<" + senders.front() + ">";
  const std::string ca_bundle = options.trust.ca_bundle.string();
  // libcurl copies the string options below but keeps plain pointers to the recipient list and to
  // this cursor, so both have to live until the transfer is over.
  Upload upload{.data = message};
  // The chain stops at the first refused option, so a transfer never runs with, say, certificate
  // checks left unset. The empty proxy also overrides proxy variables in the environment, and
  // NOSIGNAL keeps time-outs from using signals in a threaded program. A stall means under 1 byte
  // per second for timeout_s; a total of 0 means no limit. CURLUSESSL_ALL makes the transfer fail
  // if the server does not offer STARTTLS.
  bool set =
      curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms(options.timeout_s)) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(std::ceil(options.timeout_s))) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                       options.total_timeout_s ? ms(*options.total_timeout_s) : 0L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_USE_SSL,
                       static_cast<long>(email.use_tls ? CURLUSESSL_ALL : CURLUSESSL_NONE)) ==
          CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2}) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_CAINFO, ca_bundle.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_MAIL_FROM, mail_from.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_read) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_READDATA, &upload) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size())) ==
          CURLE_OK;
  // Without a user name no credentials are set, and the client then skips AUTH.
  if (set && !user.empty()) {
    set = curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str()) == CURLE_OK &&
          curl_easy_setopt(h, CURLOPT_PASSWORD, email.password.c_str()) == CURLE_OK;
  }
  if (!set) return {.ok = false, .error = "SMTP: opção do cliente recusada"};
  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) return {.ok = true, .error = {}};
  // Only the client's fixed message and the server's reply code: the error buffer could echo
  // what was sent.
  std::string error = std::string("SMTP: ") + curl_easy_strerror(code);
  long reply = 0;
  // The code is 0 when no reply arrived, as after a failed connection, and the suffix is then left
  // out.
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply) == CURLE_OK && reply > 0) {
    error += " (resposta " + std::to_string(reply) + ")";
  }
  return {.ok = false, .error = error};
}

}  // namespace orvo::delivery
