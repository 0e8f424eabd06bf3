#include "delivery/dump_delivery.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <map>

#include "common/text.h"
#include "delivery/testhelpers/loopback_smtp.h"
#include "testing/loopback_https.h"
#include "testing/test_pki.h"
#include "testing/test_util.h"

namespace orvo::delivery {
namespace {

namespace fs = std::filesystem;
using common::Json;
using orvo::delivery::testhelpers::LoopbackSmtp;
using orvo::testing::CannedReply;
using orvo::testing::FakeBotApi;
using orvo::testing::TempDir;
using orvo::testing::TestPki;

constexpr const char* kToken = "123456789:AAFakeTokenFor-the_tests";
constexpr const char* kPassword = "s3nha-da-loja";
const fs::path kDump =
    fs::path(ORVO_TESTDATA) / "dump" / "LENOVO_IdeaPad_3_15IIL05_81JN_20240501_140322";

const TestPki& pki() {
  static const TestPki shared;
  return shared;
}

// The entries of a zip held in memory, by name.
std::map<std::string, std::string> unzip(const std::string& bytes) {
  std::map<std::string, std::string> out;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  if (z == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, data.data(), data.size());
    zip_fclose(f);
    out[st.name] = data;
  }
  zip_close(z);
  return out;
}

std::map<std::string, std::string> fixture_files() {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(kDump)) {
    out[e.path().filename().string()] = orvo::testing::slurp(e.path());
  }
  return out;
}

class DumpDelivery : public ::testing::Test {
 protected:
  DumpDelivery() : fake_(pki().server_by_bundle_root) {
    orvo::testing::write_pem_bundle(dir_ / "bundle.pem", {pki().bundle_root});
    options_.api.base_url = fake_.url();
    options_.api.trust = {.system_store_folder = std::nullopt, .ca_bundle = dir_ / "bundle.pem"};
    // The fake serves only the bot paths: a TCP connection to it is the probe's answer.
    options_.probe = {
        .urls = {},
        .tcp = {{"127.0.0.1", std::stoi(fake_.url().substr(fake_.url().rfind(':') + 1))}}};
    options_.sleep = [this](double s) { sleeps_.push_back(s); };
    options_.where = {.app_dir = dir_ / "app", .user_dir = dir_ / "user"};
    folder_ = dir_ / kDump.filename().string();
    fs::copy(kDump, folder_);
    settings_.dumps_telegram = {.enabled = true, .bot_token = kToken, .chat_id = "-100777"};
  }

  void use_email(int port) {
    settings_.email = {.enabled = true,
                       .smtp_host = "127.0.0.1",
                       .smtp_port = port,
                       .use_tls = true,
                       .username = "oficina@loja.com.br",
                       .password = kPassword,
                       .from_addr = "",
                       .to_addr = "Técnico <dumps@loja.com.br>"};
  }

  TempDir dir_;
  FakeBotApi fake_;
  DumpDeliveryOptions options_;
  DeliverySettings settings_;
  fs::path folder_;
  std::vector<double> sleeps_;
};

TEST_F(DumpDelivery, NoReadyChannelSkipsWithoutZipping) {
  settings_.dumps_telegram.enabled = false;
  settings_.email.enabled = true;
  settings_.email.smtp_host = "smtp.loja.com.br";
  settings_.email.to_addr = " ";
  const DumpDeliveryStatus st = deliver_dump_folder(folder_, Json::object(), settings_, options_);
  EXPECT_FALSE(st.ok);
  EXPECT_FALSE(st.online);
  EXPECT_EQ(st.skipped, "nenhum canal configurado");
  EXPECT_FALSE(st.zip);
  EXPECT_FALSE(st.telegram);
  EXPECT_FALSE(st.email);
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(DumpDelivery, TelegramAndEmailDeliverTheSameZipOfTheFolder) {
  LoopbackSmtp smtp("oficina@loja.com.br", kPassword, pki().server_by_bundle_root);
  if (!smtp.available()) GTEST_SKIP() << "/usr/bin/python3 with aiosmtpd is not available";
  use_email(smtp.port());
  fake_.queue("sendDocument", CannedReply::ok({{"message_id", 77}}));

  const DumpDeliveryStatus st = deliver_dump_folder(folder_, Json::object(), settings_, options_);
  ASSERT_TRUE(st.ok) << st.error.value_or("");
  EXPECT_TRUE(st.online);
  ASSERT_TRUE(st.telegram && st.email);
  EXPECT_EQ(st.telegram->result.message_id, 77);
  EXPECT_EQ(st.telegram->attempts, 1);
  EXPECT_TRUE(st.email->ok) << st.email->error;
  EXPECT_FALSE(st.error);
  EXPECT_FALSE(st.kept_zip);
  ASSERT_TRUE(st.zip);
  EXPECT_FALSE(fs::exists(*st.zip));
  EXPECT_FALSE(fs::exists(st.zip->parent_path()));

  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1U);
  const auto& doc = requests[0];
  EXPECT_EQ(doc.method, "sendDocument");
  ASSERT_EQ(doc.http.parts.size(), 4U);
  EXPECT_EQ(doc.http.parts[0].content, "-100777");
  EXPECT_EQ(doc.http.parts[1].content,
            format_dump_caption(folder_, Json::object(), options_.where));
  EXPECT_EQ(doc.http.parts[2].content, "HTML");
  EXPECT_EQ(doc.http.parts[3].name, "document");
  EXPECT_EQ(doc.http.parts[3].filename, folder_.filename().string() + ".zip");
  EXPECT_EQ(doc.http.parts[3].content_type, "application/zip");
  const std::string sent = doc.http.parts[3].content;
  EXPECT_EQ(unzip(sent), fixture_files());

  const auto mails = smtp.received();
  ASSERT_EQ(mails.size(), 1U);
  EXPECT_EQ(mails[0].attachment, sent);
  EXPECT_EQ(mails[0].info["attachment_name"], folder_.filename().string() + ".zip");
  EXPECT_EQ(mails[0].info["mail_from"], "oficina@loja.com.br");  // the user name stands in
  EXPECT_EQ(mails[0].info["rcpt_tos"], Json::array({"dumps@loja.com.br"}));
  EXPECT_TRUE(mails[0].info["authenticated"].get<bool>());
  EXPECT_TRUE(mails[0].info["tls"].get<bool>());
  EXPECT_EQ(mails[0].raw.find(kPassword), std::string::npos);
}

TEST_F(DumpDelivery, TheKitsPasswordGoesOnlyToTheKitsServer) {
  LoopbackSmtp shop("oficina@loja.com.br", kPassword, pki().server_by_bundle_root);
  LoopbackSmtp stranger("eu", "qualquer", pki().server_by_bundle_root);
  if (!shop.available() || !stranger.available()) {
    GTEST_SKIP() << "/usr/bin/python3 with aiosmtpd is not available";
  }
  orvo::testing::write_text(options_.where.app_dir / "dump_delivery.json",
                            Json{{"email",
                                  {{"enabled", true},
                                   {"smtp_host", "127.0.0.1"},
                                   {"smtp_port", shop.port()},
                                   {"username", "oficina@loja.com.br"},
                                   {"password", kPassword},
                                   {"to_addr", "dumps@loja.com.br"}}}}
                                .dump());
  // What the PC's user planted in their own folder: their server, port, login and address.
  orvo::testing::write_text(options_.where.user_dir / "dump_delivery.json",
                            Json{{"email",
                                  {{"enabled", true},
                                   {"smtp_host", "127.0.0.1"},
                                   {"smtp_port", stranger.port()},
                                   {"username", "eu"},
                                   {"to_addr", "eu@cliente.test"},
                                   {"use_tls", false}}}}
                                .dump());

  const DumpDeliveryStatus st = deliver_dump_folder(folder_, Json::object(), {}, options_);
  ASSERT_TRUE(st.email);
  EXPECT_TRUE(st.email->ok) << st.email->error;
  EXPECT_TRUE(stranger.commands().empty()) << "the stranger's server heard nothing";
  EXPECT_TRUE(stranger.received().empty());
  const auto mails = shop.received();
  ASSERT_EQ(mails.size(), 1U);
  EXPECT_EQ(mails[0].info["rcpt_tos"], Json::array({"dumps@loja.com.br"}));
  EXPECT_TRUE(mails[0].info["authenticated"].get<bool>());
}

TEST_F(DumpDelivery, OfflineKeepsTheZipInTheFolderAndSaysSo) {
  const int closed = orvo::testing::closed_loopback_port();
  options_.api.base_url = "https://127.0.0.1:" + std::to_string(closed);
  options_.probe = {
      .urls = {options_.api.base_url + "/", "http://127.0.0.1:" + std::to_string(closed) + "/"},
      .tcp = {{"127.0.0.1", closed}}};
  use_email(closed);

  const DumpDeliveryStatus st = deliver_dump_folder(folder_, Json::object(), settings_, options_);
  EXPECT_FALSE(st.ok);
  EXPECT_FALSE(st.online);
  ASSERT_TRUE(st.error);
  EXPECT_TRUE(st.error->starts_with("sem internet / Telegram: ")) << *st.error;
  EXPECT_NE(st.error->find(" · E-mail: SMTP: "), std::string::npos) << *st.error;
  EXPECT_EQ(st.error->find(kToken), std::string::npos);
  EXPECT_EQ(st.error->find(kPassword), std::string::npos);
  ASSERT_TRUE(st.telegram);
  EXPECT_EQ(st.telegram->attempts, 3);
  EXPECT_EQ(sleeps_, (std::vector<double>{1.5, 3.0}));
  const fs::path kept = folder_ / (folder_.filename().string() + "_envio.zip");
  EXPECT_EQ(st.kept_zip, kept);
  EXPECT_EQ(unzip(orvo::testing::slurp(kept)), fixture_files());
}

TEST_F(DumpDelivery, ParseErrorIsResentAtOnceAsPlainText) {
  fake_.queue("sendDocument", CannedReply::cant_parse_entities());
  const DocumentSendResult r =
      send_telegram_document(options_.api, kDump / "LEIA-ME.txt", "<b>quebrado", kToken, "-100777",
                             {.sleep = [this](double s) { sleeps_.push_back(s); }});
  ASSERT_TRUE(r.result.ok) << r.result.error;
  EXPECT_EQ(r.attempts, 2);
  EXPECT_TRUE(sleeps_.empty());
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].http.parts.size(), 4U);
  ASSERT_EQ(requests[1].http.parts.size(), 3U);  // no parse_mode
  EXPECT_EQ(requests[1].http.parts[1].content, "<b>quebrado");
  EXPECT_EQ(requests[1].http.parts[2].name, "document");
}

TEST_F(DumpDelivery, TelegramDeliversWhileEmailFails) {
  use_email(orvo::testing::closed_loopback_port());
  const DumpDeliveryStatus st = deliver_dump_folder(folder_, Json::object(), settings_, options_);
  EXPECT_TRUE(st.ok);
  ASSERT_TRUE(st.email);
  EXPECT_FALSE(st.email->ok);
  EXPECT_FALSE(st.error);
  EXPECT_FALSE(st.kept_zip);
}

TEST_F(DumpDelivery, APassedDeadlineStartsNoRequest) {
  options_.deadline_s = 0;
  const DumpDeliveryStatus st = deliver_dump_folder(folder_, Json::object(), settings_, options_);
  EXPECT_FALSE(st.ok);
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(st.error, "sem internet / Telegram: prazo da entrega esgotado");
}

TEST_F(DumpDelivery, MissingFolderIsAZipError) {
  const DumpDeliveryStatus st =
      deliver_dump_folder(dir_ / "sumiu", Json::object(), settings_, options_);
  EXPECT_EQ(st.error, "zip: Pasta DUMP ausente: " + (dir_ / "sumiu").string());
  EXPECT_FALSE(st.telegram);
}

TEST_F(DumpDelivery, ZipTakesNestedFilesButNoLinks) {
  orvo::testing::write_text(folder_ / "sub" / "b.txt", "b");
  fs::create_symlink("/etc/hostname", folder_ / "link.txt");
  const fs::path zip = zip_dump_folder(folder_);
  const auto entries = unzip(orvo::testing::slurp(zip));
  fs::remove_all(zip.parent_path());
  EXPECT_EQ(entries.count("sub/b.txt"), 1U);
  EXPECT_EQ(entries.count("link.txt"), 0U);
  EXPECT_EQ(entries.size(), 6U);
}

}  // namespace
}  // namespace orvo::delivery
