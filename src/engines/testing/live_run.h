// Test-only: a run's stop signal and status queue for real worker processes started from the
// test binary, and a wait on what they send.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json.h"
#include "engines/testing/worker_test_kinds.h"
#include "engines/worker_runtime.h"

namespace orvo::engines::testing_support {

struct LiveRun {
  std::shared_ptr<platform::StopSignal> stop = platform::StopSignal::create();
  std::shared_ptr<StatusQueue> queue = std::make_shared<StatusQueue>();
  std::vector<StatusMessage> got;
  // How long wait_for waits when not told.
  std::chrono::milliseconds patience{std::chrono::seconds(60)};

  std::unique_ptr<platform::WorkerProcess> start(std::string_view kind, const common::Json& args) {
    std::string err;
    auto w =
        stop ? start_worker(TEST_BINARY_WORKER_KINDS, kind, args, *stop, queue, &err) : nullptr;
    EXPECT_TRUE(w) << err;
    return w;
  }
  // Drains until a message satisfies `until` (true) or the time runs out (false).
  template <typename Pred>
  bool wait_for(Pred until, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (auto& m : queue->drain()) {
        got.push_back(std::move(m));
        if (until(got.back())) return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  template <typename Pred>
  bool wait_for(Pred until) {
    return wait_for(until, patience);
  }
  void drain() {
    for (auto& m : queue->drain()) got.push_back(std::move(m));
  }
};

}  // namespace orvo::engines::testing_support
