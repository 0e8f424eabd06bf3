/*
 * Runs a Python SMTP script as a child process and exchanges data with it through files in a
 * temporary folder. The constructor starts the script on a thread and waits for its port file;
 * commands() and received() read what the script has written so far, and the destructor leaves a
 * stop file before it joins the thread.
 */
#include "delivery/testhelpers/loopback_smtp.h"

#include <openssl/pem.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "common/text.h"
#include "platform/process.h"

namespace orvo::delivery::testhelpers {

namespace {

namespace fs = std::filesystem;

// Debian's interpreter, which the python3-aiosmtpd package installs for; another python3 earlier
// on PATH may lack it.
constexpr const char* kPython = "/usr/bin/python3";

// The memory BIO owns the bytes, so they are copied into the string before it is freed. No cipher
// is given, which leaves the key unencrypted.
std::string key_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return {data, static_cast<std::size_t>(n)};
}

}  // namespace

LoopbackSmtp::LoopbackSmtp(std::string user, std::string password,
                           const std::optional<orvo::testing::TestCertificate>& cert) {
  if (!fs::exists(kPython)) return;
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  std::vector<std::string> argv = {kPython, ORVO_SMTP_SERVER_SCRIPT, out.string(), user, password};
  if (cert) {
    orvo::testing::write_text(dir_ / "cert.pem", cert->pem());
    orvo::testing::write_text(dir_ / "key.pem", key_pem(cert->key()));
    argv.push_back((dir_ / "cert.pem").string());
    argv.push_back((dir_ / "key.pem").string());
  }
  // Shared with the thread, which outlives the constructor; a plain local would be gone when the
  // thread sets it.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  child_ = std::thread([argv, ended] {
    platform::RunOptions opts;
    opts.timeout = std::chrono::seconds(150);
    (void)platform::run_process(argv, opts);
    *ended = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Gives up after 20 seconds, or sooner if the child has ended; port_ then stays 0 and
  // available() is false.
  while (std::chrono::steady_clock::now() < until && !*ended) {
    if (fs::exists(out / "port")) {
      port_ = std::stoi(orvo::testing::slurp(out / "port"));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

LoopbackSmtp::~LoopbackSmtp() {
  // Must come before the join, which waits until the child has ended.
  orvo::testing::write_text(dir_ / "out" / "stop", "stop");
  if (child_.joinable()) child_.join();
}

std::vector<std::string> LoopbackSmtp::commands() const {
  const fs::path log = dir_ / "out" / "commands.log";
  if (!fs::exists(log)) return {};
  std::vector<std::string> out;
  for (std::string& line : common::split_lines(orvo::testing::slurp(log))) {
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

std::vector<ReceivedMail> LoopbackSmtp::received() const {
  std::vector<ReceivedMail> out;
  // Numbers start at 1 and the first gap ends the list: with 1.json and 2.json but no 3.json, two
  // mails are returned.
  for (int n = 1;; ++n) {
    const fs::path base = dir_ / "out" / std::to_string(n);
    if (!fs::exists(base.string() + ".json")) break;
    ReceivedMail m;
    m.info = common::parse_json(orvo::testing::slurp(base.string() + ".json")).value_or(nullptr);
    m.raw = orvo::testing::slurp(base.string() + ".eml");
    if (fs::exists(base.string() + ".zip"))
      m.attachment = orvo::testing::slurp(base.string() + ".zip");
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace orvo::delivery::testhelpers
