// The worker's status writer against a real pipe of one page that nobody reads yet: a send never
// waits, what the pipe cannot take waits in the backlog, and the reader sees whole frames in order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/worker_process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace orvo::platform {
namespace {

class SmallPipe {
 public:
  explicit SmallPipe(int size = 4096) {
#ifdef _WIN32
    HANDLE r = nullptr, w = nullptr;
    if (CreatePipe(&r, &w, nullptr, static_cast<DWORD>(size))) {
      r_ = reinterpret_cast<NativeHandle>(r);
      w_ = reinterpret_cast<NativeHandle>(w);
    }
#else
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      r_ = fds[0];
      w_ = fds[1];
      ::fcntl(w_, F_SETPIPE_SZ, size);
    }
#endif
  }
  ~SmallPipe() { close_reader(); }
  SmallPipe(const SmallPipe&) = delete;
  SmallPipe& operator=(const SmallPipe&) = delete;

  bool ok() const { return w_ != -1; }
  // The writing end; the writer under test owns it.
  NativeHandle writer() const { return w_; }
  void close_reader() {
    if (r_ != -1) detail::close_handle(r_);
    r_ = -1;
  }
  // What the pipe holds now, without waiting.
  std::string read_available() {
    std::string out;
    char buf[8192];
#ifdef _WIN32
    for (DWORD avail = 0; PeekNamedPipe(handle(), nullptr, 0, nullptr, &avail, nullptr) && avail;) {
      DWORD n = 0;
      if (!ReadFile(handle(), buf, sizeof buf < avail ? sizeof buf : avail, &n, nullptr) || !n)
        break;
      out.append(buf, n);
    }
#else
    ::fcntl(r_, F_SETFL, ::fcntl(r_, F_GETFL) | O_NONBLOCK);
    for (ssize_t n; (n = ::read(r_, buf, sizeof buf)) > 0;) out.append(buf, n);
#endif
    return out;
  }
  // Everything until the writing end is closed.
  std::string read_to_end() {
    std::string out;
    char buf[4096];
#ifdef _WIN32
    for (DWORD n = 0; ReadFile(handle(), buf, sizeof buf, &n, nullptr) && n;) out.append(buf, n);
#else
    for (ssize_t n; (n = ::read(r_, buf, sizeof buf)) > 0;) out.append(buf, n);
#endif
    return out;
  }

 private:
#ifdef _WIN32
  HANDLE handle() const { return reinterpret_cast<HANDLE>(r_); }
#endif
  NativeHandle r_ = -1, w_ = -1;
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
  ASSERT_TRUE(pipe.ok());
  StatusWriter writer(pipe.writer(), 64 * 1024);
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
  ASSERT_TRUE(pipe.ok());
  StatusWriter writer(pipe.writer(), 1000);
  for (int i = 0; i < 100; ++i) writer.send(frame(i));
  const auto backlog = writer.backlog_bytes();
  const auto dropped = writer.dropped_frames();
  EXPECT_GT(backlog, 900u) << "the backlog did not fill";
  EXPECT_LE(backlog, 1000u);
  EXPECT_GT(dropped, 0u);
  writer.flush(std::chrono::milliseconds(0));  // nobody reads in time: the backlog goes too
  EXPECT_EQ(writer.backlog_bytes(), 0u);
  const auto lines = lines_of(pipe.read_available());
  ASSERT_FALSE(lines.empty());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], frame(static_cast<int>(i)));
  EXPECT_EQ(writer.dropped_frames(), 100u - lines.size());
#ifndef _WIN32
  // A Linux pipe of one page takes 40 such frames whole, the backlog 10 more.
  EXPECT_EQ(lines.size(), 40u);
  EXPECT_EQ(backlog, 1000u);
  EXPECT_EQ(dropped, 50u);
#endif
}

TEST(StatusWriter, AFrameThePipeTakesOnlyInPartIsCompletedBeforeTheNext) {
  SmallPipe pipe(8192);
  ASSERT_TRUE(pipe.ok());
  auto writer = std::make_unique<StatusWriter>(pipe.writer());
  // Larger than an atomic pipe write, so the second one is cut where the pipe fills.
  for (int i = 0; i < 6; ++i) writer->send(frame(i, 5000));
  const bool cut = writer->backlog_bytes() % 5000 != 0;
#ifndef _WIN32
  ASSERT_TRUE(cut) << "no frame was cut";
#endif
  std::string got;
  std::thread reader([&] { got = pipe.read_to_end(); });
  writer->flush(std::chrono::milliseconds(10000));
  writer.reset();  // closes the pipe: the reader sees its end
  reader.join();
  const auto lines = lines_of(got);
  ASSERT_EQ(lines.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(lines[i], frame(i, 5000));
  if (!cut) GTEST_SKIP() << "this pipe took each write whole or not at all: no frame was cut";
}

TEST(StatusWriter, APipeNobodyReadsSwallowsSendsAndTheSenderGoesOn) {
#ifndef _WIN32
  struct IgnorePipeSignal {  // what enter_worker does in a worker
    struct sigaction old {};
    IgnorePipeSignal() {
      struct sigaction ign {};
      ign.sa_handler = SIG_IGN;
      sigaction(SIGPIPE, &ign, &old);
    }
    ~IgnorePipeSignal() { sigaction(SIGPIPE, &old, nullptr); }
  } guard;
#endif
  SmallPipe pipe;
  ASSERT_TRUE(pipe.ok());
  pipe.close_reader();
  StatusWriter writer(pipe.writer());
  for (int i = 0; i < 100; ++i) writer.send(frame(i));
  writer.flush(std::chrono::milliseconds(1000));
  EXPECT_TRUE(writer.broken());
  EXPECT_EQ(writer.backlog_bytes(), 0u);
  EXPECT_EQ(writer.dropped_frames(), 100u);
}

}  // namespace
}  // namespace orvo::platform
