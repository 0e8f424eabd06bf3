#include "testing/loopback_https.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

namespace orvo::testing {

namespace {

// The function-local static registers the slot once per process, even when several threads ask for
// it first. A second registration would give another index, and marks set under the first would
// not be found.
int ssl_seen_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int ctx_counter_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Counts each connection whose handshake starts, once: TLS 1.3 may start further handshake
// phases on the same connection.
void on_tls_info(const SSL* ssl, int where, int /*ret*/) {
  // OpenSSL calls this for many events of a connection; only the start of a handshake matters
  // here.
  if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
  if (SSL_get_ex_data(ssl, ssl_seen_index()) != nullptr) return;
  // Only the address counts: any non-null pointer marks the connection as seen.
  static int marker = 0;
  SSL_set_ex_data(const_cast<SSL*>(ssl), ssl_seen_index(), &marker);
  auto* counter = static_cast<std::atomic<int>*>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ctx_counter_index()));
  if (counter != nullptr) ++*counter;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes form encoding: "a+b%21" becomes "a b!". A "%" without two hex digits after it stays as it
// is, and so do the characters that follow it.
std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits before decoding, so an encoded "&" or "=" inside a value does not cut it. "a=1&b" gives a
// with "1" and b with an empty value; names may repeat and keep their order.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!body.empty()) {
    const auto amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    const auto eq = pair.find('=');
    out.emplace_back(form_decode(pair.substr(0, eq)),
                     eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return out;
}

// Whether a text in the service's HTML parse mode would be taken: every entity complete and
// known, every tag a supported one and properly nested. The service refuses the whole message
// otherwise.
bool telegram_html_ok(std::string_view text) {
  static const std::regex entity("^&(lt|gt|amp|quot|#[0-9]+|#x[0-9A-Fa-f]+);");
  static const std::regex tag("^<(/?)([a-z-]+)(\\s[^<>]*)?>");
  static const std::vector<std::string> kTags = {
      "b",   "strong", "i",    "em",  "u",          "ins",  "s",          "strike",
      "del", "a",      "code", "pre", "tg-spoiler", "span", "blockquote", "tg-emoji"};
  // The names of the tags still open, innermost last. A closing tag must match the last one, so
  // "<b><i></b></i>" fails at "</b>".
  std::vector<std::string> open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string rest(text.substr(i, 64));
    std::smatch m;
    if (text[i] == '&') {
      if (!std::regex_search(rest, m, entity)) return false;
    } else if (text[i] == '<') {
      if (!std::regex_search(rest, m, tag)) return false;
      const std::string name = m[2];
      if (std::find(kTags.begin(), kTags.end(), name) == kTags.end()) return false;
      if (m[1].length() == 0) {
        open.push_back(name);
      } else {
        if (open.empty() || open.back() != name) return false;
        open.pop_back();
      }
      // Moves to the tag's own ">", and the loop's step then passes it; otherwise it would count
      // as a stray ">" and be refused. For "<b>" at 0, i becomes 2, then 3.
      i += static_cast<std::size_t>(m.length()) - 1;
    } else if (text[i] == '>') {
      return false;
    }
  }
  return open.empty();
}

// The HTML text of a message or caption that the service would refuse, when there is one.
bool refused_html(const BotRequest& bot) {
  // The mode may come after the text it applies to, so both are collected first and judged at the
  // end.
  std::string mode;
  std::vector<std::string> texts;
  for (const auto& [name, value] : bot.form) {
    if (name == "parse_mode") mode = value;
    if (name == "text" || name == "caption") texts.push_back(value);
  }
  // An upload carries its fields as multipart parts instead of form pairs.
  for (const auto& part : bot.http.parts) {
    if (part.name == "parse_mode") mode = part.content;
    if (part.name == "caption") texts.push_back(part.content);
  }
  if (mode != "HTML") return false;
  return std::any_of(texts.begin(), texts.end(),
                     [](const std::string& t) { return !telegram_html_ok(t); });
}

}  // namespace

// What the server's threads and the owner share. mu guards stopping and log, and stop_cv wakes
// replies that are waiting; handshakes is atomic because the TLS callback raises it without the
// lock.
struct LoopbackHttpsServer::Impl {
  Impl(const TestCertificate& cert, Handler h)
      : server(cert.cert(), cert.key()), handler(std::move(h)) {}

  // Takes the request with its body or parts already read and fills in the rest.
  void serve(const httplib::Request& req, httplib::Response& res, LoggedRequest logged) {
    logged.method = req.method;
    logged.path = req.path;
    logged.content_type = req.get_header_value("Content-Type");
    logged.headers.assign(req.headers.begin(), req.headers.end());
    {
      // The lock ends before the handler runs, so a handler can read the server's log without a
      // deadlock, and a slow one does not hold up other connections. Logging first also makes a
      // request visible while its reply is still delayed.
      const std::lock_guard lock(mu);
      log.push_back(logged);
    }
    const CannedReply reply = handler(logged);
    if (reply.delay_s > 0) {
      std::unique_lock lock(mu);
      // Waits on the condition instead of sleeping, so the destructor can cut a long delay short.
      stop_cv.wait_for(lock, std::chrono::duration<double>(reply.delay_s),
                       [this] { return stopping; });
    }
    res.status = reply.status;
    // The first kind that applies wins: a file, then a limited rate, then chunks, then a plain
    // body. A reply with both a file and a rate is sent at full speed.
    if (!reply.body_file.empty()) {
      serve_file(reply, res);
    } else if (reply.bytes_per_s > 0) {
      serve_slowly(reply, res);
    } else if (reply.chunked) {
      // The provider runs after this function has returned and reply is gone, so it shares
      // ownership of its own copy of the body.
      auto body = std::make_shared<const std::string>(reply.body);
      res.set_chunked_content_provider(
          reply.content_type, [body](std::size_t offset, httplib::DataSink& sink) {
            constexpr std::size_t kChunk = 64 << 10;
            if (offset >= body->size()) {
              sink.done();
              return true;
            }
            return sink.write(body->data() + offset, std::min(kChunk, body->size() - offset));
          });
    } else {
      res.set_content(reply.body, reply.content_type.c_str());
    }
  }

  // Twenty pieces a second, each after its pause; a stopping server ends the body short.
  void serve_slowly(const CannedReply& reply, httplib::Response& res) {
    auto body = std::make_shared<const std::string>(reply.body);
    // At 1000 bytes a second a piece is 50 bytes and the pause 0.05 s. At 5 the share rounds down
    // to 0, so one byte is sent every 0.2 s, which still keeps the rate.
    const auto piece = std::max<std::size_t>(1, static_cast<std::size_t>(reply.bytes_per_s / 20));
    const auto pause =
        std::chrono::duration<double>(static_cast<double>(piece) / reply.bytes_per_s);
    res.set_content_provider(body->size(), reply.content_type,
                             [this, body, piece, pause](std::size_t offset, std::size_t length,
                                                        httplib::DataSink& sink) {
                               {
                                 std::unique_lock lock(mu);
                                 // The lock covers the wait only and is released before the write,
                                 // which may block on a slow client.
                                 if (stop_cv.wait_for(lock, pause, [this] { return stopping; }))
                                   return false;
                               }
                               return sink.write(body->data() + offset, std::min(piece, length));
                             });
  }

  static void serve_file(const CannedReply& reply, httplib::Response& res) {
    auto in = std::make_shared<std::ifstream>(reply.body_file, std::ios::binary);
    std::error_code ec;
    const auto size = std::filesystem::file_size(reply.body_file, ec);
    // Checked before any provider is set, so a file that cannot be opened or measured gives a 500
    // with no body from here.
    if (!*in || ec) {
      res.status = 500;
      return;
    }
    // One buffer of 256 KiB serves all the calls for this reply, so a large file is never held in
    // memory whole.
    auto buf = std::make_shared<std::vector<char>>(std::size_t{256} << 10);
    res.set_content_provider(
        static_cast<std::size_t>(size), reply.content_type,
        [in, buf](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          in->seekg(static_cast<std::streamoff>(offset));
          in->read(buf->data(), static_cast<std::streamsize>(std::min(length, buf->size())));
          const auto n = in->gcount();
          // Returning false when no bytes can be read ends the response; the promised size can no
          // longer be met.
          return n > 0 && sink.write(buf->data(), static_cast<std::size_t>(n));
        });
  }

  httplib::SSLServer server;
  Handler handler;
  std::atomic<int> handshakes{0};
  int port = 0;
  std::thread thread;
  mutable std::mutex mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::vector<LoggedRequest> log;
};

LoopbackHttpsServer::LoopbackHttpsServer(const TestCertificate& cert, Handler handler)
    : impl_(std::make_unique<Impl>(cert, std::move(handler))) {
  // The callbacks below keep this reference. Impl lives on the heap, so its address stays the same
  // for as long as the server runs.
  Impl& s = *impl_;
  if (!s.server.is_valid()) throw std::runtime_error("loopback server: bad certificate");
  SSL_CTX* ctx = s.server.ssl_context();
  // Counter and callback are in place before the server listens, so the first handshake is counted
  // too.
  SSL_CTX_set_ex_data(ctx, ctx_counter_index(), &s.handshakes);
  SSL_CTX_set_info_callback(ctx, &on_tls_info);
  s.server.Get(
      ".*", [&s](const httplib::Request& req, httplib::Response& res) { s.serve(req, res, {}); });
  auto with_body = [&s](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) {
    LoggedRequest logged;
    if (req.is_multipart_form_data()) {
      reader(
          [&logged](const httplib::MultipartFormData& part) {
            // A part's header arrives before its content, which may come in several pieces; each
            // piece is added to the part opened last.
            logged.parts.push_back({part.name, part.filename, part.content_type, {}});
            return true;
          },
          [&logged](const char* data, std::size_t n) {
            if (!logged.parts.empty()) logged.parts.back().content.append(data, n);
            return true;
          });
    } else {
      reader([&logged](const char* data, std::size_t n) {
        logged.body.append(data, n);
        return true;
      });
    }
    s.serve(req, res, std::move(logged));
  };
  s.server.Post(".*", with_body);
  s.server.Put(".*", with_body);
  // The port is bound on this thread, so port() and url() are right once the constructor returns.
  // A failure here throws before the thread exists; destroying a running std::thread during the
  // throw would end the process.
  s.port = s.server.bind_to_any_port("127.0.0.1");
  if (s.port <= 0) throw std::runtime_error("loopback server: cannot bind 127.0.0.1");
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  // A stop that comes before the accept loop runs would be lost, and the loop then never ends.
  while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
  {
    // Setting the flag under the lock closes the gap between a waiter's check and its sleep, where
    // the wake-up would be missed. Waiting replies are woken before the server stops, and the join
    // comes last because the thread uses Impl.
    const std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int LoopbackHttpsServer::port() const { return impl_->port; }

std::string LoopbackHttpsServer::url() const {
  return "https://127.0.0.1:" + std::to_string(impl_->port);
}

int LoopbackHttpsServer::handshakes() const { return impl_->handshakes.load(); }

std::vector<LoggedRequest> LoopbackHttpsServer::requests() const {
  const std::lock_guard lock(impl_->mu);
  return impl_->log;
}

// The address asks for port 0, so the kernel picks a free one, and getsockname reads it back.
int closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("closed_loopback_port: socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);  // never listened: the port now refuses
  // Thrown only after the close, so a failed bind does not leak the descriptor.
  if (port == 0) throw std::runtime_error("closed_loopback_port: bind");
  return port;
}

CannedReply CannedReply::ok(const common::Json& result) {
  common::Json body = common::Json::object();
  body["ok"] = true;
  body["result"] = result;
  return {.body = common::dump(body)};
}

CannedReply CannedReply::not_ok(std::string_view description) {
  common::Json body = common::Json::object();
  body["ok"] = false;
  body["description"] = std::string(description);
  return {.body = common::dump(body)};
}

CannedReply CannedReply::empty() { return {.body = ""}; }

CannedReply CannedReply::unauthorized() {
  return with_status(401, R"({"ok":false,"error_code":401,"description":"Unauthorized"})");
}

CannedReply CannedReply::cant_parse_entities() {
  return with_status(400, R"({"ok":false,"error_code":400,"description":"Bad Request: can't parse )"
                          R"(entities: Unsupported start tag \"blink\" at byte offset 0"})");
}

CannedReply CannedReply::with_status(int code, std::string body) {
  return {.status = code, .body = std::move(body)};
}

// Changes a copy, so a reply can be reused with different delays.
CannedReply CannedReply::after(double seconds) const {
  CannedReply r = *this;
  r.delay_s = seconds;
  return r;
}

FakeBotApi::FakeBotApi(const TestCertificate& cert)
    : server_(cert, [this](const LoggedRequest& r) { return answer(r); }) {}

std::vector<BotRequest> FakeBotApi::requests() const {
  const std::lock_guard lock(mu_);
  return log_;
}

// Replies queued for one method are used in order, one per request; other methods are not
// affected.
void FakeBotApi::queue(const std::string& method, CannedReply reply) {
  const std::lock_guard lock(mu_);
  queued_[method].push_back(std::move(reply));
}

void FakeBotApi::on_request(std::function<void(const BotRequest&)> hook) {
  const std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

CannedReply FakeBotApi::answer(const LoggedRequest& request) {
  // "/botT1/getMe" gives the token T1 and the method getMe. Any other shape leaves both empty.
  static const std::regex route("^/bot([^/]*)/([A-Za-z]+)$");
  BotRequest bot;
  bot.http = request;
  std::smatch m;
  if (std::regex_match(request.path, m, route)) {
    bot.token = m[1];
    bot.method = m[2];
  }
  if (request.content_type.starts_with("application/x-www-form-urlencoded")) {
    bot.form = parse_form(request.body);
  }
  // The hook is copied under the lock but called outside it, so it may itself call requests(),
  // queue() or on_request(). A reply it queues for this method can answer this same request, as
  // the queue is read afterwards.
  std::function<void(const BotRequest&)> hook;
  {
    const std::lock_guard lock(mu_);
    log_.push_back(bot);
    hook = hook_;
  }
  if (hook) hook(bot);
  // Held to the end, since the queue and the next message number are both changed below.
  const std::lock_guard lock(mu_);
  auto& queue = queued_[bot.method];
  // A queued reply comes before every check below, so a test can make even getMe or a valid
  // message fail.
  if (!queue.empty()) {
    CannedReply reply = std::move(queue.front());
    queue.erase(queue.begin());
    return reply;
  }
  if (bot.method.empty()) return CannedReply::with_status(404, R"({"ok":false,"error_code":404})");
  if (bot.method == "getMe") {
    return CannedReply::ok(
        {{"id", 4242}, {"is_bot", true}, {"first_name", "Bancada"}, {"username", "bancada_bot"}});
  }
  // Checked before a message number is given out, so a refused message does not use one up.
  if (refused_html(bot)) return CannedReply::cant_parse_entities();
  if (bot.method == "sendMessage" || bot.method == "sendPhoto") {
    return CannedReply::ok({{"message_id", next_message_id_++}});
  }
  if (bot.method == "getUpdates") return CannedReply::ok(common::Json::array());
  return CannedReply::ok(true);
}

}  // namespace orvo::testing
