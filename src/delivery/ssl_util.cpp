/*
 * Runs an HTTP request through libcurl, once per trust source, until one source yields a response.
 * Only a certificate problem moves urlopen on to the next source; other failures end the loop.
 * Each attempt has its own client handle and its own Transfer, through which the callbacks pass
 * the body, the status phrase and the cause of an abort back to attempt and failure_of. The
 * humanize_ssl_error functions turn a failure into text for the user.
 */
#include "delivery/ssl_util.h"

#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "common/text.h"
#include "delivery/trust_sources.h"

namespace orvo::delivery {

namespace {

constexpr std::string_view kCertificateAdvice =
    "HTTPS bloqueado por antivírus/proxy (certificado próprio na cadeia). Libere "
    "api.telegram.org e o servidor de atualizações no antivírus/proxy, ou desligue «inspeção "
    "HTTPS / SSL scanning» no AV deste PC.";
constexpr std::size_t kMaxFailureChars = 220;

void init_client_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one attempt, handed to the callbacks as their user pointer, so it must outlive the
// transfer. Bytes kept in body and bytes passed to the sink are counted apart, each against cap.
struct Transfer {
  std::size_t cap = 0;
  bool too_large = false;
  std::string body;
  std::string reason;
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;
  std::size_t sunk = 0;
  // The idle time-out: the bytes moved so far either way, and when they last grew.
  double idle_s = 0;
  // Starting at -1 makes the first progress call count as movement even with 0 bytes, which sets
  // the idle clock at that moment.
  curl_off_t moved = -1;
  std::chrono::steady_clock::time_point moved_at{};
  bool idled = false;
};

// Called by the client at least once a second, moving or not.
int on_progress(void* user, curl_off_t /*dltotal*/, curl_off_t dlnow, curl_off_t /*ultotal*/,
                curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  // Upload and download are added up, so progress in either direction resets the clock.
  if (dlnow + ulnow != t->moved) {
    t->moved = dlnow + ulnow;
    t->moved_at = now;
    return 0;
  }
  if (std::chrono::duration<double>(now - t->moved_at).count() < t->idle_s) return 0;
  // The client reports just that a callback aborted; this flag lets failure_of call it a time-out.
  t->idled = true;
  return 1;  // aborts the transfer
}

// Only a 2xx body goes to the sink. The text of an error answer, such as a 404 page, is collected
// in memory and so cannot end up in the sink's output.
bool streams_now(const Transfer& t) {
  if (t.sink == nullptr || !*t.sink) return false;
  long status = 0;
  curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status < 300;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  const bool stream = streams_now(*t);
  // Checked before anything is stored, so the cap is never passed: with a cap of 100 and 90 bytes
  // held, a piece of 20 is refused whole.
  if ((stream ? t->sunk : t->body.size()) + len > t->cap) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  if (!stream) {
    t->body.append(data, len);
    return len;
  }
  // The announced length stays negative when the server sent none, and the sink then gets nullopt.
  curl_off_t announced = -1;
  curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  t->sunk += len;
  const bool go_on =
      (*t->sink)(std::string_view(data, len),
                 announced >= 0 ? std::optional<std::uint64_t>(announced) : std::nullopt);
  // Returning fewer bytes than were delivered makes the client stop, which is how the sink cancels
  // a download.
  return go_on ? len : 0;
}

// Keeps the phrase of the last status line ("HTTP/1.1 404 Not Found"); a 100 Continue line is
// followed by the real one.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  const std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    const auto first = line.find(' ');
    // The phrase starts after the second space, and trim takes off the line end. A status line
    // without a phrase, as in HTTP/2, gives an empty reason.
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    t->reason = second == std::string_view::npos ? "" : common::trim(line.substr(second + 1));
  }
  return len;
}

// An unreadable CA file counts as well, so urlopen goes on to the next source instead of giving
// up.
bool is_certificate_problem(CURLcode code) {
  return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
         code == CURLE_SSL_ISSUER_ERROR;
}

// The causes recorded by the callbacks come first, because the client's own code for them would
// only mention an abort or a write error.
TransferFailure failure_of(CURL* handle, CURLcode code, const Transfer& t,
                           const HttpRequest& request) {
  TransferFailure f;
  f.code = static_cast<int>(code);
  f.certificate_problem = is_certificate_problem(code);
  // The client's code covers a length announced above the limit; the flag covers a body that grows
  // past it unannounced.
  f.too_large = t.too_large || code == CURLE_FILESIZE_EXCEEDED;
  if (t.idled) {
    f.code = static_cast<int>(CURLE_OPERATION_TIMEDOUT);
    f.text = "Timeout: nenhum dado por " + std::to_string(std::lround(t.idle_s)) + " s";
    return f;
  }
  if (f.too_large) {
    f.text = "resposta grande demais (limite de " + std::to_string(request.max_response_bytes) +
             " bytes)";
    return f;
  }
  // The verification result names the exact cause, such as a self-signed certificate, where the
  // client's message is general.
  long verify = X509_V_OK;
  if (code == CURLE_PEER_FAILED_VERIFICATION &&
      curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verify) == CURLE_OK &&
      verify != X509_V_OK) {
    f.text = std::string("SSL certificate problem: ") + X509_verify_cert_error_string(verify);
    return f;
  }
  f.text = curl_easy_strerror(code);
  return f;
}

struct HandleFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A limit on the whole attempt, or on the connection and then on idleness.
bool set_time_limits(CURL* h, Transfer& t, double idle_s, long timeout_ms) {
  if (idle_s <= 0) return curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms) == CURLE_OK;
  t.idle_s = idle_s;
  t.moved_at = std::chrono::steady_clock::now();
  // In this mode timeout_ms limits the connection alone, so a long download may run on while data
  // moves. The client calls on_progress only with NOPROGRESS at 0.
  return curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
}

// One attempt with one trust source: the response, or the failure.
UrlOpenResult attempt(const HttpRequest& request, const TrustSource& source,
                      const TrustSettings& trust, double timeout_s) {
  UrlOpenResult out;
  std::unique_ptr<CURL, HandleFree> handle(curl_easy_init());
  Transfer t;
  t.cap = request.max_response_bytes;
  t.handle = handle.get();
  t.sink = &request.body_sink;
  std::unique_ptr<curl_slist, ListFree> headers;
  auto add_header = [&headers](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    // Appending to a list that is not empty returns the same head. The old pointer has to be
    // released first, or reset would free the list it is about to own.
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
  add_header("Expect:");  // send bodies at once, without waiting for a 100 Continue

  CURL* h = handle.get();
  // At least 1 ms, because 0 would change the meaning to no limit or the default: 0.0001 s rounds
  // to 0 and becomes 1.
  const long timeout_ms = std::max(1L, std::lround(timeout_s * 1000.0));
  // Stops at the first option that fails, so no request goes out with checks half configured.
  // Redirects are not followed, which is libcurl's default, so a 3xx answer is returned like any
  // other.
  bool set = h != nullptr && !request.url.empty() &&
             curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             set_time_limits(h, t, request.idle_timeout_s, timeout_ms) &&
             curl_easy_setopt(h, CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2}) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                              static_cast<curl_off_t>(request.max_response_bytes)) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
             curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
             detail::apply_trust_source(h, source, trust);
  if (set && request.method == "GET" && !request.body) {
    set = curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  } else if (set) {
    // The client reads the body from the request itself while it sends.
    static const std::string kNoBody;
    const std::string& body = request.body ? *request.body : kNoBody;
    // The explicit size lets the body contain NUL bytes. Setting POSTFIELDS implies POST, so other
    // methods, including a GET with a body, have to put their name back.
    set = curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) ==
              CURLE_OK &&
          curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
          (request.method == "POST" ||
           curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK);
  }
  if (!set) {
    out.failure = TransferFailure{.code = static_cast<int>(CURLE_FAILED_INIT),
                                  .text = curl_easy_strerror(CURLE_FAILED_INIT)};
    return out;
  }
  const CURLcode code = curl_easy_perform(h);
  // An HTTP error status is no failure here: a 404 or 500 arrives as a response with its status.
  if (code != CURLE_OK) {
    out.failure = failure_of(h, code, t, request);
    return out;
  }
  HttpResponse response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.reason = std::move(t.reason);
  // Empty when the body was streamed to the sink.
  response.body = std::move(t.body);
  out.response = std::move(response);
  return out;
}

}  // namespace

UrlOpenResult urlopen(const HttpRequest& request, const TrustSettings& trust, double timeout_s) {
  init_client_once();
  UrlOpenResult last;
  int attempts = 0;
  for (const auto& source : iter_ssl_contexts(trust)) {
    last = attempt(request, source, trust, timeout_s);
    last.attempts = ++attempts;
    if (last.response) {
      last.answered_with = source.kind;
      return last;
    }
    // A certificate is refused during the handshake, before the request is sent, so trying again
    // cannot deliver it twice. After a time-out the server may already have acted on it, so that
    // ends the loop.
    if (!last.failure || !last.failure->certificate_problem) return last;
  }
  // Reached when the last source also had a certificate problem, or when there was no source at
  // all; the result is then still the default one.
  return last;
}

std::string humanize_ssl_error(std::string_view text) {
  const std::string lower = common::ascii_lower(text);
  if (common::contains_any(lower, {"certificate_verify_failed", "self-signed certificate",
                                   "unable to get local issuer"})) {
    return std::string(kCertificateAdvice);
  }
  // Keeps the first line only; without a line break, the substr below takes the whole text.
  const auto eol = text.find_first_of("\r\n");
  return common::cut_codepoints(text.substr(0, eol), kMaxFailureChars);
}

std::string humanize_ssl_error(const TransferFailure& failure) {
  // The flag is tested before the text because the message of an unreadable CA file, for one, has
  // none of the phrases searched for above.
  if (failure.certificate_problem) return std::string(kCertificateAdvice);
  return humanize_ssl_error(failure.text);
}

}  // namespace orvo::delivery
