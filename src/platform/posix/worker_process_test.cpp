/*
 * Checks the worker runtime's edges with real descriptors but no worker started: the stop signal
 * after its owner is gone, line splitting across reads, and the repair of missing standard
 * streams.
 */
#include "platform/worker_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvo::platform {
namespace {

TEST(StopSignal, AWorkerWhoseWindowIsGoneSeesTheStop) {
  auto signal = StopSignal::create();
  ASSERT_TRUE(signal);
  const int kept = ::dup(static_cast<int>(signal->worker_handle()));  // what a worker holds
  const StopFlag flag(kept);
  EXPECT_FALSE(flag.is_set());
  // Closes both original pipe ends. With no writer left, poll reports a hang-up on the duplicate,
  // so the flag reads as set though no byte was written.
  signal.reset();
  EXPECT_TRUE(flag.is_set());
  ::close(kept);
  // The number is closed by now, so poll answers POLLNVAL, which is_set also takes as a stop.
  EXPECT_TRUE(StopFlag(kept).is_set()) << "an unusable handle must read as set";
}

// Status channels arrive in pipe-sized reads; a line is whole however it was cut, and one too long
// to keep costs only itself, never the lines around it.
TEST(LineSplitter, LinesArriveWholeAcrossReadsAndAnOverlongOneIsDroppedAlone) {
  constexpr std::size_t kRead = 64u << 10;
  struct Seen {
    std::size_t size;
    char first;
  };
  std::vector<Seen> seen;
  const WorkerProcess::LineHandler keep = [&](std::string_view line) {
    seen.push_back({line.size(), line.empty() ? '\0' : line.front()});
  };
  auto feed_in_reads = [&](detail::LineSplitter& s, const std::string& bytes) {
    for (std::size_t off = 0; off < bytes.size(); off += kRead) {
      s.feed(std::string_view(bytes).substr(off, kRead), keep);
    }
  };

  detail::LineSplitter small;
  small.feed("a\nb", keep);
  // Completes the "b" left by the first feed into "bc"; the empty line still counts, while "d" has
  // no newline yet and is not delivered.
  small.feed("c\n\nd", keep);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].size, 1u);
  EXPECT_EQ(seen[1].size, 2u);
  EXPECT_EQ(seen[1].first, 'b');
  EXPECT_EQ(seen[2].size, 0u);

  seen.clear();
  detail::LineSplitter big;
  feed_in_reads(big, std::string(48u << 20, 'x') + "\nok\n");
  // The 128 MiB line is dropped while the 48 MiB one above was kept, so only three lines are seen:
  // the x line, "ok" and "next".
  feed_in_reads(big, std::string(128u << 20, 'y') + "\nnext\n");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].size, 48u << 20);
  EXPECT_EQ(seen[0].first, 'x');
  EXPECT_EQ(seen[1].first, 'o');
  EXPECT_EQ(seen[2].size, 4u);
  EXPECT_EQ(seen[2].first, 'n');
}

TEST(EnsureStdio, AMissingStreamIsReplacedAndNoLaterFileTakesItsPlace) {
  // Runs in a child process, as closing streams here would break the test runner's own. open takes
  // the lowest free number, so a result above 2 proves that 0 to 2 were filled.
  EXPECT_EXIT(
      {
        ::close(0);
        ::close(1);
        ensure_stdio();
        const int later = ::open("/dev/null", O_RDONLY);
        const bool ok = ::fcntl(0, F_GETFD) >= 0 && ::write(1, "x", 1) == 1 && later > 2;
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvo::platform
