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
  signal.reset();
  EXPECT_TRUE(flag.is_set());
  ::close(kept);
  EXPECT_TRUE(StopFlag(kept).is_set()) << "an unusable handle must read as set";
}

// A real pipe of one page with nobody reading yet.
struct SmallPipe {
  int r = -1, w = -1;
  SmallPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      r = fds[0];
      w = fds[1];
      ::fcntl(w, F_SETPIPE_SZ, 4096);
    }
  }
  ~SmallPipe() {
    if (r >= 0) ::close(r);
  }
  std::string read_available() {
    ::fcntl(r, F_SETFL, ::fcntl(r, F_GETFL) | O_NONBLOCK);
    std::string out;
    char buf[8192];
    for (ssize_t n; (n = ::read(r, buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
  }
};

std::string frame(int i, std::size_t size = 100) {
  std::string f = "frame " + std::to_string(i) + " ";
  f.resize(size - 1, static_cast<char>('a' + i % 26));
  return f + "\n";
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(s.substr(start, nl - start + 1));
  }
  EXPECT_EQ(start, s.size()) << "a torn frame at the end";
  return out;
}

TEST(StatusWriter, AFullPipeKeepsABacklogThatLaterSendsAndTheFlushDeliverInOrder) {
  SmallPipe pipe;
  ASSERT_GE(pipe.w, 0);
  StatusWriter writer(pipe.w, 64 * 1024);
  for (int i = 0; i < 100; ++i) writer.send(frame(i));  // 10 KB into a 4 KB pipe: never waits
  EXPECT_GT(writer.backlog_bytes(), 0u);
  std::string got = pipe.read_available();
  writer.send(frame(100));  // pushes the backlog on before itself
  got += pipe.read_available();
  writer.flush(std::chrono::milliseconds(0));
  for (int round = 0; round < 10 && writer.backlog_bytes() > 0; ++round) {
    got += pipe.read_available();
    writer.flush(std::chrono::milliseconds(100));
  }
  got += pipe.read_available();
  const auto lines = lines_of(got);
  ASSERT_EQ(lines.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(lines[i], frame(i));
  EXPECT_EQ(writer.dropped_frames(), 0u);
}

TEST(StatusWriter, WhatNoLongerFitsIsDroppedWhole) {
  SmallPipe pipe;
  ASSERT_GE(pipe.w, 0);
  StatusWriter writer(pipe.w, 1000);
  for (int i = 0; i < 100; ++i) writer.send(frame(i));
  // 40 frames fill the page, 10 more fill the backlog, the other 50 are dropped.
  EXPECT_EQ(writer.backlog_bytes(), 1000u);
  EXPECT_EQ(writer.dropped_frames(), 50u);
  writer.flush(std::chrono::milliseconds(0));  // nobody reads in time: the backlog goes too
  EXPECT_EQ(writer.dropped_frames(), 60u);
  const auto lines = lines_of(pipe.read_available());
  ASSERT_EQ(lines.size(), 40u);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], frame(static_cast<int>(i)));
}

TEST(StatusWriter, AFrameThePipeTakesOnlyInPartIsCompletedBeforeTheNext) {
  SmallPipe pipe;
  ASSERT_GE(pipe.w, 0);
  ::fcntl(pipe.w, F_SETPIPE_SZ, 8192);
  auto writer = std::make_unique<StatusWriter>(pipe.w);
  // Larger than an atomic pipe write, so the second one is cut where the pipe fills.
  for (int i = 0; i < 6; ++i) writer->send(frame(i, 5000));
  ASSERT_NE(writer->backlog_bytes() % 5000, 0u) << "no frame was cut";
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe.r, buf, sizeof buf)) > 0;) got.append(buf, n);
  });
  writer->flush(std::chrono::milliseconds(10000));
  writer.reset();  // closes the pipe: the reader sees its end
  reader.join();
  const auto lines = lines_of(got);
  ASSERT_EQ(lines.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(lines[i], frame(i, 5000));
}

TEST(StatusWriter, APipeNobodyReadsSwallowsSendsAndTheSenderGoesOn) {
  struct IgnorePipeSignal {  // what enter_worker does in a worker
    struct sigaction old {};
    IgnorePipeSignal() {
      struct sigaction ign {};
      ign.sa_handler = SIG_IGN;
      sigaction(SIGPIPE, &ign, &old);
    }
    ~IgnorePipeSignal() { sigaction(SIGPIPE, &old, nullptr); }
  } guard;
  SmallPipe pipe;
  ASSERT_GE(pipe.w, 0);
  ::close(pipe.r);
  pipe.r = -1;
  StatusWriter writer(pipe.w);
  for (int i = 0; i < 100; ++i) writer.send(frame(i));
  writer.flush(std::chrono::milliseconds(1000));
  EXPECT_TRUE(writer.broken());
  EXPECT_EQ(writer.backlog_bytes(), 0u);
  EXPECT_EQ(writer.dropped_frames(), 100u);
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
  small.feed("c\n\nd", keep);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].size, 1u);
  EXPECT_EQ(seen[1].size, 2u);
  EXPECT_EQ(seen[1].first, 'b');
  EXPECT_EQ(seen[2].size, 0u);

  seen.clear();
  detail::LineSplitter big;
  feed_in_reads(big, std::string(48u << 20, 'x') + "\nok\n");
  feed_in_reads(big, std::string(128u << 20, 'y') + "\nnext\n");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].size, 48u << 20);
  EXPECT_EQ(seen[0].first, 'x');
  EXPECT_EQ(seen[1].first, 'o');
  EXPECT_EQ(seen[2].size, 4u);
  EXPECT_EQ(seen[2].first, 'n');
}

TEST(EnsureStdio, AMissingStreamIsReplacedAndNoLaterFileTakesItsPlace) {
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
