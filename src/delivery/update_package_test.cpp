#include <gtest/gtest.h>

#include <mutex>

#include "delivery/testhelpers/update_store.h"
#include "delivery/testhelpers/zip_maker.h"
#include "delivery/update_download.h"
#include "delivery/update_stage.h"
#include "testing/test_util.h"

namespace orvo::delivery {
namespace {

namespace fs = std::filesystem;
using orvo::testing::CannedReply;
using orvo::testing::LoggedRequest;
using orvo::testing::slurp;
using orvo::testing::write_text;
using testing::header_of;
using testing::make_zip;
using testing::sha256_hex;
using testing::UpdateStore;

struct Progress {
  std::uint64_t done;
  std::optional<std::uint64_t> total;
  bool operator==(const Progress&) const = default;
};

// The store answers "/pkg.zip" from a queue of replies.
class UpdateDownload : public ::testing::Test {
 protected:
  UpdateDownload()
      : store_([this](const LoggedRequest& r) {
          const std::lock_guard lock(mu_);
          if (r.path != "/pkg.zip" || replies_.empty()) return CannedReply::with_status(404, "");
          CannedReply reply = replies_.front();
          replies_.erase(replies_.begin());
          return reply;
        }) {}

  void serve(std::vector<CannedReply> replies) {
    const std::lock_guard lock(mu_);
    replies_ = std::move(replies);
  }
  UpdateInfo offer(const std::string& body, std::optional<std::uint64_t> size) const {
    UpdateInfo info;
    info.version = "1.2.0";
    info.url = store_.url("/pkg.zip");
    info.sha256 = sha256_hex(body);
    info.size = size;
    info.current = "1.1.76";
    return info;
  }
  UpdateResult<fs::path> download(const UpdateInfo& info,
                                  std::optional<fs::path> dest = std::nullopt) {
    progress_.clear();
    return download_update(store_.ctx(), info, dest, [this](auto done, auto total) {
      progress_.push_back({done, total});
    });
  }
  static CannedReply package(std::string body) { return {.body = std::move(body)}; }

  std::mutex mu_;
  std::vector<CannedReply> replies_;
  std::vector<Progress> progress_;
  UpdateStore store_;
};

// Three blocks and a bit, so block boundaries show.
const std::string kBody = [] {
  std::string s(3 * kDownloadBlockBytes + 1000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}();

TEST_F(UpdateDownload, StreamsBlocksWithTheServersTotalAndVerifies) {
  serve({package(kBody)});
  const auto r = download(offer(kBody, kBody.size()));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.value->filename(), "OrvoVantrex-1.2.0.zip");
  EXPECT_EQ(r.value->parent_path().parent_path(), store_.temp());
  EXPECT_EQ(slurp(*r.value), kBody);
  const std::uint64_t total = kBody.size();
  EXPECT_EQ(progress_, (std::vector<Progress>{{kDownloadBlockBytes, total},
                                              {2 * kDownloadBlockBytes, total},
                                              {3 * kDownloadBlockBytes, total},
                                              {total, total}}));
}

TEST_F(UpdateDownload, ChunkedWithoutSizeReportsNoTotal) {
  CannedReply chunked = package(kBody);
  chunked.chunked = true;
  serve({chunked});
  const auto r = download(offer(kBody, std::nullopt));
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(progress_.size(), 4U);
  for (const auto& p : progress_) EXPECT_EQ(p.total, std::nullopt);
  EXPECT_EQ(progress_.back().done, kBody.size());
}

TEST_F(UpdateDownload, ForbiddenOnceThenGoodForTheBrowserAgent) {
  serve({CannedReply::with_status(403, "no"), package(kBody)});
  const auto r = download(offer(kBody, kBody.size()));
  ASSERT_TRUE(r.ok()) << r.error;
  const auto log = store_.requests();
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(header_of(log[0], "User-Agent"), "OrvoVantrex/1.1.76");
  EXPECT_TRUE(header_of(log[1], "User-Agent").starts_with("Mozilla/5.0"));
}

TEST_F(UpdateDownload, FailuresLeaveNoFile) {
  CannedReply chunked_long = package(kBody + "x");
  chunked_long.chunked = true;
  const std::string cut =
      "pacote maior que o tamanho assinado (" + std::to_string(kBody.size()) + " bytes)";
  struct Case {
    const char* name;
    std::vector<CannedReply> replies;
    UpdateInfo info;
    std::string expected;
  };
  UpdateInfo wrong_hash = offer(kBody, kBody.size());
  wrong_hash.sha256 = sha256_hex("another package");
  const std::vector<Case> cases = {
      {"forbidden twice",
       {CannedReply::with_status(403, ""), CannedReply::with_status(403, "")},
       offer(kBody, kBody.size()),
       "HTTP Error 403: Forbidden"},
      {"not found",
       {CannedReply::with_status(404, "")},
       offer(kBody, kBody.size()),
       "HTTP Error 404: Not Found"},
      {"digest differs",
       {package(kBody)},
       wrong_hash,
       "SHA256 mismatch (got " + sha256_hex(kBody).substr(0, 12) + "…)"},
      {"announced beyond the signed size", {package(kBody + "x")}, offer(kBody, kBody.size()), cut},
      {"chunked beyond the signed size", {chunked_long}, offer(kBody, kBody.size()), cut},
  };
  for (const auto& c : cases) {
    serve(c.replies);
    const fs::path dest = store_.root() / "dl" / "pkg.zip";
    const auto r = download(c.info, dest);
    EXPECT_EQ(r.error, c.expected) << c.name;
    EXPECT_FALSE(fs::exists(dest)) << c.name;
  }
  // Without a destination the private download folder goes too.
  serve({package(kBody)});
  EXPECT_FALSE(download(wrong_hash).ok());
  EXPECT_TRUE(fs::is_empty(store_.temp()));
}

TEST_F(UpdateDownload, APlantedLinkAtTheDestinationIsReplacedNotWrittenThrough) {
  const fs::path victim = store_.root() / "victim.txt";
  write_text(victim, "keep");
  fs::create_directories(store_.root() / "dl");
  const fs::path dest = store_.root() / "dl" / "pkg.zip";
  fs::create_symlink(victim, dest);
  serve({package(kBody)});
  const auto r = download(offer(kBody, kBody.size()), dest);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(dest));
}

TEST(UpdateStage, MemberNamesThatLeaveTheFolderOrAliasADeviceAreRefused) {
  const std::vector<std::string> unsafe = {
      "../evil.exe",
      "..\\evil.exe",
      "a/../../evil.exe",
      "a\\..\\..\\evil.exe",
      "/etc/evil",
      "\\evil.exe",
      "\\\\server\\share\\x",
      "C:/Windows/evil.exe",
      "C:evil.exe",
      "c:\\evil.exe",
      "OrvoVantrex.exe:stream",
      "a/b:$DATA",
      "CON",
      "nul.txt",
      "lib/aux",
      "COM1.log",
      "lpt9",
      "conout$",
      "dir./x.exe",
      "dir /x.exe",
      "x.exe.",
      "..",
  };
  for (const auto& name : unsafe) {
    orvo::testing::TempDir dir;
    make_zip(dir / "pkg.zip", {{"OrvoVantrex.exe", "MZ"}, {name, "evil"}});
    UpdateContext ctx;
    ctx.app_dir = dir / "app";
    const auto r = stage_update(ctx, dir / "pkg.zip");
    EXPECT_EQ(r.error, "unsafe zip path: " + name) << name;
    EXPECT_FALSE(fs::exists(dir / "evil.exe")) << name;
  }
  for (const std::string name : {"OrvoVantrex.exe", "lib/a.dll", "./x/y.txt", "a..b/c", ".cfg",
                                 "console.dll", "com10", "lpt.txt", "Ação.txt"}) {
    EXPECT_TRUE(is_safe_member_name(name)) << name;
  }
  EXPECT_FALSE(is_safe_member_name(std::string("a\x01b.exe")));
  EXPECT_FALSE(is_safe_member_name("a\nb.exe"));
}

TEST(UpdateStage, UnpacksFlattensAndRequiresAProgram) {
  struct Case {
    const char* name;
    testing::ZipMembers members;
    std::string error;
    std::vector<std::string> top;  // sorted entries of the staging folder
  };
  const std::vector<Case> cases = {
      {"plain",
       {{"OrvoVantrex.exe", "MZ"}, {"lib\\a.dll", "dll"}, {"update_apply.bat", "@echo"}},
       "",
       {"OrvoVantrex.exe", "lib", "update_apply.bat"}},
      {"one top folder",
       {{"pkg/OrvoVantrex.exe", "MZ"}, {"pkg/lib/a.dll", "dll"}},
       "",
       {"OrvoVantrex.exe", "lib"}},
      {"top folder with a member of its own name",
       {{"pkg/pkg", "x"}, {"pkg/Tool.EXE", "MZ"}},
       "",
       {"Tool.EXE", "pkg"}},
      {"top folder without a program", {{"pkg/readme.txt", "x"}}, "zip sem OrvoVantrex.exe", {}},
      {"no program", {{"readme.txt", "x"}, {"lib/a.exe", "MZ"}}, "zip sem OrvoVantrex.exe", {}},
  };
  for (const auto& c : cases) {
    orvo::testing::TempDir dir;
    make_zip(dir / "pkg.zip", c.members);
    UpdateContext ctx;
    ctx.app_dir = dir / "app";
    fs::create_directories(ctx.app_dir / kStagingFolder / "stale");
    const auto r = stage_update(ctx, dir / "pkg.zip");
    EXPECT_EQ(r.error, c.error) << c.name;
    if (!c.error.empty()) continue;
    EXPECT_EQ(*r.value, ctx.app_dir / kStagingFolder) << c.name;
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(*r.value)) top.push_back(e.path().filename());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, c.top) << c.name;
  }
}

TEST(UpdateStage, APlantedLinkAtTheStagingFolderIsRefused) {
  orvo::testing::TempDir dir;
  make_zip(dir / "pkg.zip", {{"OrvoVantrex.exe", "MZ"}});
  write_text(dir / "elsewhere" / "precious.txt", "keep");
  UpdateContext ctx;
  ctx.app_dir = dir / "app";
  fs::create_directories(ctx.app_dir);
  fs::create_directory_symlink(dir / "elsewhere", ctx.app_dir / kStagingFolder);
  const auto r = stage_update(ctx, dir / "pkg.zip");
  EXPECT_TRUE(r.error.starts_with("pasta de staging recusada")) << r.error;
  EXPECT_EQ(slurp(dir / "elsewhere" / "precious.txt"), "keep");
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "OrvoVantrex.exe"));
}

TEST(UpdateStage, NotAZip) {
  orvo::testing::TempDir dir;
  write_text(dir / "pkg.zip", "not a zip");
  UpdateContext ctx;
  ctx.app_dir = dir / "app";
  EXPECT_EQ(stage_update(ctx, dir / "pkg.zip").error, "pacote não é um zip válido");
}

// A member whose data unpacks to far more than the archive declares for it: the declared size,
// four bytes in its local header and four in the central directory, is rewritten smaller.
TEST(UpdateStage, UnpackingStopsAtTheSizeThePackageDeclares) {
  orvo::testing::TempDir dir;
  const std::string big(std::size_t{8} << 20, '\0');
  make_zip(dir / "pkg.zip", {{"OrvoVantrex.exe", big}});
  std::string zip = slurp(dir / "pkg.zip");
  const auto put32 = [&zip](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  ASSERT_EQ(zip.compare(0, 4, "PK\x03\x04"), 0);
  put32(22, 4096);
  const std::size_t central = zip.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  put32(central + 24, 4096);
  write_text(dir / "pkg.zip", zip);

  UpdateContext ctx;
  ctx.app_dir = dir / "app";
  const auto r = stage_update(ctx, dir / "pkg.zip");
  EXPECT_FALSE(r.ok());
  std::error_code ec;
  const auto written = fs::file_size(ctx.app_dir / kStagingFolder / "OrvoVantrex.exe", ec);
  EXPECT_LE(ec ? 0 : written, 4096U + (std::size_t{256} << 10)) << "at most one block past it";
}

}  // namespace
}  // namespace orvo::delivery
