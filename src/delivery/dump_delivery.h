// Gets a workshop dump folder to the shop: zipped, as a document with an HTML caption to the
// DUMPS Telegram chat and as an e-mail attachment, by whichever channel the delivery settings
// make ready; when nothing went out the zip is left in the dump folder to be sent by hand. Every
// call blocks on the caller's thread (the window's dump delivery thread) and keeps no state; the
// whole delivery stops starting new steps once its deadline has passed, so an offline PC does
// not hold the thread for many minutes, while an upload under way goes on as long as it moves.
// Secrets stay out of every result and error text.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "delivery/bot_api.h"
#include "delivery/delivery_settings.h"
#include "delivery/smtp_mail.h"

namespace orvo::delivery {

inline constexpr double kDocumentTimeoutS = 120.0;
inline constexpr int kDocumentAttempts = 3;
inline constexpr double kProbeTimeoutS = 5.0;
inline constexpr double kDumpDeliveryDeadlineS = 300.0;

// What the connectivity probe asks, in order: GETs (a 2xx answer is enough), then TCP connects.
struct ConnectivityEndpoints {
  std::vector<std::string> urls;
  std::vector<std::pair<std::string, int>> tcp;  // host, port
};

// The Bot API root, a CDN's trace page, the system's connectivity-test file over HTTPS and
// HTTP; the Bot API host and two public DNS resolvers.
ConnectivityEndpoints default_connectivity_endpoints();

// The bounds and the outside world of one delivery.
struct DumpDeliveryOptions {
  BotApiEndpoint api{};  // its trust settings serve every HTTPS request and the SMTP STARTTLS
  ConnectivityEndpoints probe = default_connectivity_endpoints();
  double probe_timeout_s = kProbeTimeoutS;
  double deadline_s = kDumpDeliveryDeadlineS;
  common::MonotonicClock clock = common::steady_seconds;
  std::function<void(double seconds)> sleep{};  // the real pause when empty
  SettingsFolders where = SettingsFolders::of_process();
};

struct DocumentSendResult {
  BotApiResult result;
  int attempts = 0;
};

struct DumpDeliveryStatus {
  bool ok = false;                             // a channel delivered the dump
  bool online = false;                         // the probe's answer
  std::optional<std::filesystem::path> zip;    // the temporary zip, deleted before the return
  std::optional<DocumentSendResult> telegram;  // when the DUMPS chat is ready
  std::optional<EmailSendResult> email;        // when the e-mail is ready
  std::optional<std::string> skipped;
  std::optional<std::string> error;
  std::optional<std::filesystem::path> kept_zip;  // "<folder>_envio.zip" in the dump folder
};

// Never throws. settings are loaded (from options.where) when absent.
DumpDeliveryStatus deliver_dump_folder(const std::filesystem::path& folder,
                                       const common::Json& identity,
                                       const std::optional<DeliverySettings>& settings = {},
                                       const DumpDeliveryOptions& options = {});

// Whether the internet answers one of the endpoints, each asked with timeout_s.
bool network_online(double timeout_s = kProbeTimeoutS,
                    const ConnectivityEndpoints& endpoints = default_connectivity_endpoints(),
                    const TrustSettings& trust = {});

// "<folder name>.zip" in a new private folder of the temporary folder: every regular file below
// folder (links are never followed), deflated, in sorted path order under its relative path. The
// folder is held from the purges of temporary files until the zip is removed by the delivery.
// Throws std::runtime_error "Pasta DUMP ausente: <folder>" when folder is not a folder, and with
// the reason when a file cannot be read or the zip written.
std::filesystem::path zip_dump_folder(const std::filesystem::path& folder);

// The folder's "capture.json" object; an empty object when it is missing or not a JSON object.
common::Json load_dump_bundle(const std::filesystem::path& folder);

// The HTML caption of the dump's document, at most 1,000 characters.
std::string format_dump_caption(const std::filesystem::path& folder, const common::Json& identity,
                                const SettingsFolders& where = SettingsFolders::of_process());

struct DumpEmailText {
  std::string subject;
  std::string body;  // plain text
};
DumpEmailText format_dump_email_body(const std::filesystem::path& folder,
                                     const common::Json& identity,
                                     const SettingsFolders& where = SettingsFolders::of_process());

struct DocumentSendOptions {
  // An upload goes on while bytes move; it ends after this long without one.
  double timeout_s = kDocumentTimeoutS;
  std::string parse_mode = "HTML";
  int attempts = kDocumentAttempts;
  std::function<void(double seconds)> sleep{};  // the real pause when empty
  // Seconds left for the whole delivery; no attempt starts after it, and each one's connection is
  // bounded by it (not its upload, which a slow line may need longer for).
  std::function<double()> remaining_s{};
};

// sendDocument of the zip with retries: a service that cannot parse the caption's HTML gets it
// again at once as plain text; other failures are retried after 1.5 s, then 3 s.
DocumentSendResult send_telegram_document(const BotApiEndpoint& api,
                                          const std::filesystem::path& zip,
                                          std::string_view caption, std::string_view token,
                                          std::string_view chat_id,
                                          const DocumentSendOptions& options = {});

}  // namespace orvo::delivery
