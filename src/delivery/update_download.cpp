/*
 * Streams the offered package from info.url to disk and returns its path once the SHA-256 matches.
 * For each user agent, download_update opens a new file and a PackageWriter, and urlopen hands the
 * body to the writer's take, which fills a block, writes it, hashes it and reports progress.
 * finish must follow the last take, because it writes the partial block and closes the hash. Once
 * the target is chosen, failures go through give_up, which deletes the file and the folder made
 * for it.
 */
#include "delivery/update_download.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "delivery/plain_file.h"
#include "platform/files.h"

namespace orvo::delivery {

namespace fs = std::filesystem;

namespace {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A file name from the offered version: anything but letters, digits, dots and hyphens becomes
// "_", so no version text can name another folder.
std::string package_name(std::string_view version) {
  // Works byte by byte, so a two-byte UTF-8 letter becomes two underscores, and "1.2/../x" gives
  // "OrvoVantrex-1.2_.._x.zip".
  std::string safe;
  for (const char c : version) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == '.' || c == '-';
    safe.push_back(plain ? c : '_');
  }
  return "OrvoVantrex-" + safe + ".zip";
}

// One attempt's writing side: blocks of kDownloadBlockBytes to the file and the hash, with a
// progress call after each.
class PackageWriter {
 public:
  PackageWriter(std::FILE* file, const ProgressCb& progress, std::optional<std::uint64_t> total)
      : file_(file), progress_(progress), total_(total), ctx_(EVP_MD_CTX_new()) {
    buf_.reserve(kDownloadBlockBytes);
    ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
  }

  bool take(std::string_view data, std::optional<std::uint64_t> announced) {
    // The announced length replaces the signed one for progress only; the cut-off stays in
    // request.max_response_bytes.
    if (announced) total_ = announced;
    while (ok_ && !data.empty()) {
      // Takes only what still fits: with 200000 bytes held and 100000 arriving, 62144 complete the
      // 262144-byte block, which is flushed, and 37856 wait for the next call.
      const std::size_t n = std::min(data.size(), kDownloadBlockBytes - buf_.size());
      buf_.insert(buf_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
      data.remove_prefix(n);
      if (buf_.size() == kDownloadBlockBytes) flush();
    }
    return ok_;
  }

  // The rest of the body, then the digest in lower-case hexadecimal ("" after a write failure).
  std::string finish() {
    if (!buf_.empty()) flush();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // fflush pushes out what stdio still buffers, so a late write error counts before a digest is
    // handed out.
    if (!ok_ || std::fflush(file_) != 0 || EVP_DigestFinal_ex(ctx_.get(), digest, &len) != 1) {
      return "";
    }
    return detail::hex_text(std::string_view(reinterpret_cast<const char*>(digest), len));
  }

  bool write_failed() const { return !ok_; }

 private:
  void flush() {
    // Once false, ok_ stays false: later blocks are neither written nor hashed and progress is not
    // called. A block is hashed only after fwrite took it whole.
    ok_ = ok_ && std::fwrite(buf_.data(), 1, buf_.size(), file_) == buf_.size() &&
          EVP_DigestUpdate(ctx_.get(), buf_.data(), buf_.size()) == 1;
    done_ += buf_.size();
    buf_.clear();
    if (ok_ && progress_) progress_(done_, total_);
  }

  std::FILE* file_;
  // Held by reference, so the caller's callback must outlive the writer.
  const ProgressCb& progress_;
  std::optional<std::uint64_t> total_;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
  std::vector<char> buf_;
  std::uint64_t done_ = 0;
  bool ok_ = false;
};

std::string status_text(const HttpResponse& response) {
  std::string text = "HTTP Error " + std::to_string(response.status);
  if (!response.reason.empty()) text += ": " + response.reason;
  return text;
}

// A new file at path, never one found there: "x" refuses any name that exists, a planted link
// included, so the package is never written through somebody else's link.
std::unique_ptr<std::FILE, FileClose> create_new(const fs::path& path) {
  std::error_code ec;
  // A failed removal can be ignored: create_new_file then refuses the name and the caller gets a
  // null file.
  fs::remove(path, ec);
  return std::unique_ptr<std::FILE, FileClose>(create_new_file(path));
}

}  // namespace

UpdateResult<fs::path> download_update(const UpdateContext& ctx, const UpdateInfo& info,
                                       const std::optional<fs::path>& dest,
                                       const ProgressCb& progress, double idle_timeout_s) {
  using Result = UpdateResult<fs::path>;
  fs::path target;
  std::optional<fs::path> own_folder;
  if (dest) {
    target = *dest;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
  } else {
    own_folder = platform::make_private_dir(ctx.temp_dir, "OrvoVantrex_update_");
    if (!own_folder) return Result::failed("não foi possível criar a pasta do download");
    target = *own_folder / package_name(info.version);
  }
  // With a given dest only the file is removed; folders created on the way to it stay.
  auto give_up = [&](std::string text) {
    std::error_code ec;
    fs::remove(target, ec);
    if (own_folder) fs::remove_all(*own_folder, ec);
    return Result::failed(std::move(text));
  };

  std::string digest;
  std::string last_error;
  // Only a 403 moves on to the next agent; other outcomes return or leave the loop.
  for (const auto& agent : update_user_agents()) {
    // Each attempt gets an empty file and a fresh hash, so nothing received with a refused agent
    // can reach the digest.
    auto file = create_new(target);
    if (!file) return give_up("não foi possível gravar o pacote em " + target.string());
    PackageWriter writer(file.get(), progress, info.size);
    HttpRequest request;
    request.url = info.url;
    request.headers = {{"User-Agent", agent}};
    // The signed size bounds the body: a store that sends more is cut off at once.
    request.max_response_bytes =
        info.size ? static_cast<std::size_t>(*info.size)
                  : static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
    request.body_sink = [&writer](std::string_view block, std::optional<std::uint64_t> announced) {
      return writer.take(block, announced);
    };
    request.idle_timeout_s = idle_timeout_s;
    const UrlOpenResult r = urlopen(request, ctx.trust, idle_timeout_s);
    if (r.response && (r.response->status < 200 || r.response->status >= 300)) {
      last_error = status_text(*r.response);
      if (r.response->status == 403) continue;
      return give_up(last_error);
    }
    if (!r.response) {
      const TransferFailure f = r.failure.value_or(TransferFailure{.text = "no answer"});
      if (f.too_large) {
        return give_up("pacote maior que o tamanho assinado (" +
                       std::to_string(info.size.value_or(0)) + " bytes)");
      }
      // Asked before the transfer error is worded, so a local write failure is not reported as a
      // network or TLS one.
      if (writer.write_failed()) return give_up("falha ao gravar o pacote em " + target.string());
      return give_up(humanize_ssl_error(f));
    }
    digest = writer.finish();
    if (digest.empty()) return give_up("falha ao gravar o pacote em " + target.string());
    last_error.clear();
    break;
  }
  // Still set only when each agent was answered with a 403, since a finished body clears it.
  if (!last_error.empty()) return give_up(last_error);
  // The file was closed at the end of the loop body, before a mismatch deletes it. Of the 64
  // digits, the message shows the first 12.
  if (digest != common::ascii_lower(info.sha256)) {
    return give_up("SHA256 mismatch (got " + digest.substr(0, 12) + "…)");
  }
  return {target, ""};
}

}  // namespace orvo::delivery
