// The dump folder as the delivery reads it: its bundle file and its zip.
#include <zip.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "common/text.h"
#include "delivery/dump_delivery.h"
#include "delivery/plain_file.h"
#include "platform/files.h"
#include "platform/system.h"

namespace orvo::delivery {

namespace {

namespace fs = std::filesystem;

// Far above what a dump holds (JSON and text); bounds what one file can take of memory.
constexpr std::size_t kMaxDumpFileBytes = std::size_t{256} << 20;
constexpr std::string_view kBundleName = "capture.json";

struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};

std::string zip_error_text(zip_t* z) {
  const char* text = zip_strerror(z);
  return text != nullptr ? text : "erro do zip";
}

// Every regular file below folder by its relative path, sorted; links are neither followed nor
// taken.
std::vector<fs::path> dump_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  if (ec) throw std::runtime_error("não foi possível listar " + folder.filename().string());
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw std::runtime_error("não foi possível listar " + folder.filename().string());
    const fs::file_status st = it->symlink_status(ec);
    if (!ec && fs::is_regular_file(st)) out.push_back(fs::relative(it->path(), folder, ec));
  }
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    return a.generic_u8string() < b.generic_u8string();
  });
  return out;
}

std::string u8(const fs::path& p) {
  const std::u8string s = p.generic_u8string();
  return {s.begin(), s.end()};
}

}  // namespace

common::Json load_dump_bundle(const fs::path& folder) {
  const auto text = read_plain_file(folder / kBundleName, kMaxDumpFileBytes);
  if (!text) return common::Json::object();
  auto bundle = common::parse_json_object(common::sanitize_utf8(*text));
  return bundle ? std::move(*bundle) : common::Json::object();
}

fs::path zip_dump_folder(const fs::path& folder) {
  if (!is_plain_dir(folder)) throw std::runtime_error("Pasta DUMP ausente: " + folder.string());
  const std::vector<fs::path> files = dump_files(folder);
  // A folder of our own: the shared temporary folder may hold a planted name.
  const auto own = platform::make_private_dir(platform::temp_dir(), "OrvoVantrex_tmp_dump_");
  if (!own) throw std::runtime_error("não foi possível criar a pasta temporária");
  // Spared by the purges of temporary files until the delivery is done with it.
  platform::hold_temporary(*own);
  const auto drop_own = [&own] {
    std::error_code ignored;
    fs::remove_all(*own, ignored);
    platform::release_temporary(*own);
  };
  const fs::path zip_path = *own / (folder.filename().string() + ".zip");
  std::error_code ec;
  fs::remove(zip_path, ec);

  int err = 0;
  std::unique_ptr<zip_t, ZipDiscard> z(
      zip_open(zip_path.string().c_str(), ZIP_CREATE | ZIP_EXCL, &err));
  if (!z) {
    drop_own();
    throw std::runtime_error("não foi possível criar o zip");
  }
  // libzip reads the sources when the archive is closed; the bytes live until then.
  std::vector<std::string> contents;
  contents.reserve(files.size());
  const auto fail = [&](const std::string& why) {
    z.reset();
    drop_own();
    throw std::runtime_error(why);
  };
  for (const fs::path& rel : files) {
    auto bytes = read_plain_file(folder / rel, kMaxDumpFileBytes);
    if (!bytes) fail("não foi possível ler " + u8(rel));
    contents.push_back(std::move(*bytes));
    const std::string& data = contents.back();
    zip_source_t* src = zip_source_buffer(z.get(), data.data(), data.size(), 0);
    if (src == nullptr) fail(zip_error_text(z.get()));
    const zip_int64_t index = zip_file_add(z.get(), u8(rel).c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(src);
      fail(zip_error_text(z.get()));
    }
    if (zip_set_file_compression(z.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) !=
        0) {
      fail(zip_error_text(z.get()));
    }
  }
  if (zip_close(z.get()) != 0) fail(zip_error_text(z.get()));
  (void)z.release();
  if (files.empty()) {
    // libzip writes no file for an archive without entries; an empty folder still gives a zip.
    static constexpr char kEmptyZip[22] = {'P', 'K', 5, 6};
    if (!platform::write_file_atomic(zip_path, std::string_view(kEmptyZip, sizeof kEmptyZip))
             .empty()) {
      drop_own();
      throw std::runtime_error("não foi possível criar o zip");
    }
  }
  return zip_path;
}

}  // namespace orvo::delivery
