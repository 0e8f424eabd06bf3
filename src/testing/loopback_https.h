// HTTPS servers on 127.0.0.1 for the delivery tests, run inside the test process on a port the
// system picks: a general server that answers through a handler and counts TLS handshakes
// (failed ones too), and the fake Telegram Bot API on top of it with a request log and canned
// replies. Thread-safe; each server stops when destroyed, cutting slow replies short.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "testing/test_pki.h"

namespace orvo::testing {

// One part of a multipart/form-data body, in body order.
struct FormPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct LoggedRequest {
  std::string method;  // GET, POST ...
  std::string path;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;             // raw, for every body but multipart
  std::vector<FormPart> parts;  // multipart bodies, as parsed
};

struct CannedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  double delay_s = 0;      // answered this late (cut short when the server stops)
  bool chunked = false;    // body sent in chunks, without a Content-Length
  double bytes_per_s = 0;  // above 0: the body trickles out at this rate, as on a slow line
  // Served instead of body, read block by block (with its Content-Length) so a large body
  // never sits in memory.
  std::filesystem::path body_file{};

  static CannedReply ok(const common::Json& result);
  // A 200 whose ok is false.
  static CannedReply not_ok(std::string_view description);
  static CannedReply empty();
  static CannedReply unauthorized();         // 401 as the service sends it
  static CannedReply cant_parse_entities();  // 400 as the service sends it
  static CannedReply with_status(int code, std::string body);
  CannedReply after(double seconds) const;
};

class LoopbackHttpsServer {
 public:
  using Handler = std::function<CannedReply(const LoggedRequest&)>;
  // Serves cert (sending that certificate alone, no chain) until destroyed.
  LoopbackHttpsServer(const TestCertificate& cert, Handler handler);
  ~LoopbackHttpsServer();
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  int port() const;
  std::string url() const;  // "https://127.0.0.1:<port>"
  int handshakes() const;   // TLS handshakes begun, failed ones included
  std::vector<LoggedRequest> requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 with nothing listening: connections to it are refused.
int closed_loopback_port();

// A Bot API request as the fake saw it.
struct BotRequest {
  std::string token;
  std::string method;  // getMe, sendMessage ...
  LoggedRequest http;
  std::vector<std::pair<std::string, std::string>> form;  // URL-encoded bodies, in order

  // A field of the request, URL-encoded or multipart; empty when it has none of that name.
  std::string field(std::string_view name) const {
    for (const auto& [k, v] : form) {
      if (k == name) return v;
    }
    for (const auto& part : http.parts) {
      if (part.name == name) return part.content;
    }
    return {};
  }
};

class FakeBotApi {
 public:
  explicit FakeBotApi(const TestCertificate& cert);

  std::string url() const { return server_.url(); }
  int handshakes() const { return server_.handshakes(); }
  std::vector<BotRequest> requests() const;

  // Replies to the method in the order queued; when none is left, the method's default: getMe a
  // bot, sendMessage and sendPhoto a new message id, getUpdates no updates, others true; but an
  // HTML text or caption with a broken entity, an unknown tag or unbalanced tags gets the
  // service's 400, as the real one refuses it.
  void queue(const std::string& method, CannedReply reply);
  // Called with each request before it is answered (on the server's thread).
  void on_request(std::function<void(const BotRequest&)> hook);

 private:
  CannedReply answer(const LoggedRequest& request);

  mutable std::mutex mu_;
  std::map<std::string, std::vector<CannedReply>> queued_;
  std::function<void(const BotRequest&)> hook_;
  std::vector<BotRequest> log_;
  std::int64_t next_message_id_ = 100;
  LoopbackHttpsServer server_;  // last: stops before the state it serves from goes
};

}  // namespace orvo::testing
