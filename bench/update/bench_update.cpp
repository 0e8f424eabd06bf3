// orvo_bench_update [MiB]: serves a package of MiB mebibytes (512 by default) from a loopback
// HTTPS store in this process and times, each in a child process of its own: the program's
// download (streamed to disk, bounded by the signed size, SHA-256 on the way), curl writing the
// same body to /dev/null, and OpenSSL's own SHA-256 (openssl dgst, the library the program hashes
// with) over the same file. The ratio compares the program with curl plus that hash; the
// program's peak resident memory should stay flat, under 64 MiB.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "delivery/testhelpers/update_store.h"
#include "delivery/update_download.h"
#include "testing/loopback_https.h"
#include "testing/test_pki.h"
#include "testing/test_util.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using orvo::delivery::UpdateContext;
using orvo::delivery::UpdateInfo;

struct ChildRun {
  double seconds = 0;
  double peak_mib = 0;
  int status = -1;
};

ChildRun run_child(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return {};
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  ChildRun r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  r.status = status;
  return r;
}

// The child: downloads url into dest with the CA bundle as its only trust.
int download_child(char** argv) {
  UpdateContext ctx;
  ctx.temp_dir = fs::path(argv[2]).parent_path();
  ctx.trust = {.system_store_folder = std::nullopt, .ca_bundle = argv[3]};
  UpdateInfo info;
  info.version = "bench";
  info.url = argv[4];
  info.sha256 = argv[5];
  info.size = std::stoull(argv[6]);
  std::uint64_t calls = 0;
  const auto r = orvo::delivery::download_update(ctx, info, fs::path(argv[2]),
                                                 [&calls](auto, auto) { ++calls; });
  if (!r.ok()) {
    std::fprintf(stderr, "download failed: %s\n", r.error.c_str());
    return 1;
  }
  return calls > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--download") return download_child(argv);
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 512;
  orvo::testing::TempDir dir;
  const fs::path body = dir / "package.zip";
  {
    std::ofstream out(body, std::ios::binary);
    std::mt19937_64 rng(53);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::uint64_t i = 0; i < mib; ++i) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * sizeof(std::uint64_t)));
    }
  }
  const std::uint64_t size = fs::file_size(body);
  orvo::testing::TestPki pki;
  orvo::testing::write_pem_bundle(dir / "bundle.pem", {pki.bundle_root});
  orvo::testing::LoopbackHttpsServer store(pki.server_by_bundle_root,
                                           [&body](const orvo::testing::LoggedRequest&) {
                                             orvo::testing::CannedReply reply;
                                             reply.body_file = body;
                                             reply.content_type = "application/zip";
                                             return reply;
                                           });
  const std::string url = store.url() + "/package.zip";

  const auto sha = run_child(
      {"openssl", "dgst", "-sha256", "-r", "-out", (dir / "sum.txt").string(), body.string()});
  std::string expected = orvo::testing::slurp(dir / "sum.txt").substr(0, 64);
  const auto curl = run_child(
      {"curl", "-s", "--fail", "--cacert", (dir / "bundle.pem").string(), "-o", "/dev/null", url});
  const auto ours = run_child({fs::read_symlink("/proc/self/exe").string(), "--download",
                               (dir / "got.zip").string(), (dir / "bundle.pem").string(), url,
                               expected, std::to_string(size)});
  if (ours.status != 0 || curl.status != 0 || sha.status != 0) {
    std::fprintf(stderr, "a run failed (program %d, curl %d, openssl dgst %d)\n", ours.status,
                 curl.status, sha.status);
    return 1;
  }
  const double peers = curl.seconds + sha.seconds;
  std::printf("package: %llu MiB from https://127.0.0.1 (loopback, served from a file)\n",
              static_cast<unsigned long long>(mib));
  std::printf("  program download + SHA-256: %7.2f s  %7.1f MiB/s  peak RSS %.1f MiB\n",
              ours.seconds, static_cast<double>(mib) / ours.seconds, ours.peak_mib);
  std::printf("  curl -o /dev/null:          %7.2f s  %7.1f MiB/s  peak RSS %.1f MiB\n",
              curl.seconds, static_cast<double>(mib) / curl.seconds, curl.peak_mib);
  std::printf("  openssl dgst -sha256:        %7.2f s  %7.1f MiB/s\n", sha.seconds,
              static_cast<double>(mib) / sha.seconds);
  std::printf("  ratio program / (curl + openssl dgst): %.2f\n", ours.seconds / peers);
  std::printf("  peak RSS under 64 MiB: %s\n", ours.peak_mib < 64.0 ? "yes" : "NO");
  return 0;
}
