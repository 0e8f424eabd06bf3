// sendPhoto: the one Bot API body this client writes by hand, as multipart form data.
#include <openssl/rand.h>

#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "common/text.h"
#include "delivery/bot_api.h"
#include "delivery/bot_exchange.h"

namespace orvo::delivery {

namespace {

constexpr double kPhotoTimeoutS = 60.0;
constexpr std::size_t kCaptionChars = 1024;
// Far above what the service takes for a photo; keeps a wrong path from filling memory.
constexpr std::uintmax_t kMaxPhotoBytes = std::uintmax_t{64} << 20;

std::string read_photo(const std::filesystem::path& photo) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(photo, ec);
  if (!ec && size > kMaxPhotoBytes) ec = std::make_error_code(std::errc::file_too_large);
  std::string bytes;
  if (!ec) {
    std::ifstream in(photo, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) ec = std::make_error_code(std::errc::io_error);
    if (!in.is_open()) ec = std::make_error_code(std::errc::permission_denied);
  }
  if (ec) throw std::filesystem::filesystem_error("não foi possível ler a foto", photo, ec);
  return bytes;
}

}  // namespace

namespace detail {

std::string multipart_boundary() {
  unsigned char id[16] = {};
  if (RAND_bytes(id, sizeof id) != 1) {
    // Without the CSPRNG the boundary only has to be unlikely to occur in the body.
    std::random_device rd;
    for (auto& b : id) b = static_cast<unsigned char>(rd());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "----OrvoStress";
  for (const unsigned char b : id) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::string multipart_text_fields(const FormFields& fields, std::string_view boundary) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!value) continue;
    body += "--" + std::string(boundary) + "\r\nContent-Disposition: form-data; name=\"" + name +
            "\"\r\n\r\n" + *value + "\r\n";
  }
  return body;
}

}  // namespace detail

BotApiResult send_telegram_photo(const BotApiEndpoint& api, const std::filesystem::path& photo,
                                 std::string_view caption, std::string_view token,
                                 std::string_view chat_id, const SendOptions& options) {
  const std::string bytes = read_photo(photo);
  const std::string boundary = detail::multipart_boundary();
  FormFields fields{{"chat_id", common::trim(chat_id)},
                    {"caption", common::cut_codepoints(caption, kCaptionChars)}};
  if (!options.parse_mode.empty()) fields.emplace_back("parse_mode", options.parse_mode);
  if (options.reply_to_message_id.value_or(0) != 0) {
    fields.emplace_back("reply_to_message_id", std::to_string(*options.reply_to_message_id));
  }
  std::string body = detail::multipart_text_fields(fields, boundary);
  body += "--" + boundary +
          "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"resultado.png\"\r\n"
          "Content-Type: image/png\r\n\r\n";
  body += bytes;
  body += "\r\n--" + boundary + "--\r\n";
  BotApiResult r = detail::bot_exchange(api, "sendPhoto", token, std::move(body),
                                        "multipart/form-data; boundary=" + boundary,
                                        options.timeout_s.value_or(kPhotoTimeoutS))
                       .result;
  if (r.ok) r.message_id = common::get_int(r.result, "message_id");
  return r;
}

}  // namespace orvo::delivery
