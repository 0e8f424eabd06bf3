// Scales a 4000 x 3000 photo-like picture to 256 x 256 with our resampler and with ImageMagick's
// `convert -filter Lanczos -resize` (one thread and all threads; ours splits rows over every
// hardware thread), and prints the fastest of seven runs of each (the machine is
// shared), their ratio and the mean absolute difference between the two results. ImageMagick
// reads an uncompressed copy; the time of a run that only reads it is taken off, so both sides
// count the scaling alone.
#include <QCoreApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "runtime/ui/lanczos.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 7;

QImage photo(int width, int height) {
  QImage img(width, height, QImage::Format_RGBA8888);
  for (int y = 0; y < height; ++y) {
    uchar* line = img.scanLine(y);
    for (int x = 0; x < width; ++x) {
      line[4 * x] = static_cast<uchar>(255 * x / width);
      line[4 * x + 1] =
          static_cast<uchar>(127.5 + 127.5 * std::sin(x * 0.05) * std::cos(y * 0.031));
      line[4 * x + 2] = ((x / 97 + y / 61) % 2) ? 220 : 30;
      line[4 * x + 3] = 255;
    }
  }
  return img;
}

double fastest(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.front();
}

template <typename F>
double best_ms(F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = Clock::now();
    if (!f()) return -1;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return fastest(ms);
}

bool run(const std::vector<std::string>& argv) {
  orvo::platform::RunOptions options;
  options.timeout = std::chrono::minutes(2);
  const auto r = orvo::platform::run_process(argv, options);
  if (r.status != orvo::platform::RunResult::Status::exited || r.exit_code != 0) {
    std::fprintf(stderr, "%s failed: %s%s\n", argv[0].c_str(), r.err.c_str(), r.error.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // image format plugins, no display
  const auto convert = orvo::platform::find_program("convert", "/usr/bin");
  const auto dir = orvo::platform::make_private_dir(orvo::platform::temp_dir(), "orvo_lanczos_");
  if (!dir) {
    std::fprintf(stderr, "no temporary folder\n");
    return 1;
  }
  const QImage picture = photo(4000, 3000);
  QImage ours;
  const double ours_ms = best_ms([&] {
    ours = orvo::runtime::ui::lanczos_resize(picture, 256, 256);
    return !ours.isNull();
  });
  std::printf("ours (all threads):         %8.1f ms for 4000x3000 -> 256x256\n", ours_ms);
  if (!convert) {
    std::printf("ImageMagick's convert is not installed in /usr/bin: no comparison\n");
    fs::remove_all(*dir);
    return 0;
  }
  const fs::path in = *dir / "in.ppm";
  const fs::path out = *dir / "out.png";
  picture.convertToFormat(QImage::Format_RGB888).save(QString::fromStdString(in.string()), "PPM");
  const std::string c = convert->string();
  for (const char* threads : {"1", "0"}) {
    std::vector<std::string> limit;
    if (std::string(threads) == "1") limit = {"-limit", "thread", "1"};
    auto args = [&](std::vector<std::string> tail) {
      std::vector<std::string> a{c};
      a.insert(a.end(), limit.begin(), limit.end());
      a.push_back(in.string());
      a.insert(a.end(), tail.begin(), tail.end());
      return a;
    };
    const double read_ms = best_ms([&] { return run(args({"null:"})); });
    const double full_ms = best_ms([&] {
      return run(args({"-filter", "Lanczos", "-resize", "256x256!", "null:"}));
    });
    const double peer_ms = full_ms - read_ms;
    std::printf("ImageMagick (%s):  %8.1f ms (%.1f ms run less %.1f ms read); ours / peer = %.2f\n",
                limit.empty() ? "all threads" : "one thread ", peer_ms, full_ms, read_ms,
                ours_ms / peer_ms);
  }
  if (run({c, in.string(), "-filter", "Lanczos", "-resize", "256x256!", "PNG32:" + out.string()})) {
    const QImage peer =
        QImage(QString::fromStdString(out.string())).convertToFormat(QImage::Format_RGBA8888);
    double diff[3] = {0, 0, 0};
    for (int y = 0; y < 256; ++y) {
      for (int i = 0; i < 4 * 256; ++i) {
        if (i % 4 < 3) diff[i % 4] += std::abs(ours.constScanLine(y)[i] - peer.constScanLine(y)[i]);
      }
    }
    std::printf("mean absolute difference per channel (R, G, B): %.3f %.3f %.3f\n", diff[0] / 65536,
                diff[1] / 65536, diff[2] / 65536);
  }
  fs::remove_all(*dir);
  return 0;
}
