#include "platform/memory_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "testing/test_util.h"

namespace orvo::platform {
namespace {
using testing::slurp;

// A figure of this process from /proc/self/status, in bytes.
std::uint64_t status_bytes(std::string_view key) {
  std::istringstream in(slurp("/proc/self/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(std::string(key) + ":", 0) == 0) {
      std::istringstream f(line.substr(key.size() + 1));
      std::uint64_t kib = 0;
      f >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

// Memory plus swap of the whole machine, from /proc/meminfo.
std::optional<std::uint64_t> status_bytes_of_system() {
  std::istringstream in(slurp("/proc/meminfo"));
  std::uint64_t sum = 0;
  int found = 0;
  for (std::string line; std::getline(in, line);) {
    for (const char* key : {"MemTotal:", "SwapTotal:"}) {
      if (line.rfind(key, 0) == 0) {
        std::istringstream f(line.substr(std::strlen(key)));
        std::uint64_t kib = 0;
        if (f >> kib) {
          sum += kib * 1024;
          ++found;
        }
      }
    }
  }
  return found == 2 ? std::optional(sum) : std::nullopt;
}

TEST(PageMemory, ZeroFilledCommittedLockedAndReleased) {
  const std::size_t bytes = 16 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto resident_before = status_bytes("VmRSS");
  auto* p = static_cast<unsigned char*>(allocate_pages(bytes));
  ASSERT_NE(p, nullptr);
  for (std::size_t i = 0; i < bytes; ++i) ASSERT_EQ(p[i], 0) << i;
  ASSERT_TRUE(commit_pages(p, bytes));
  EXPECT_GE(status_bytes("VmRSS"), resident_before);

  const auto locked_before = status_bytes("VmLck");
  // Sixteen pages fit even an unprivileged account's lock allowance.
  ASSERT_TRUE(lock_pages(p, bytes));
  EXPECT_EQ(status_bytes("VmLck"), locked_before + bytes);
  unlock_pages(p, bytes);
  EXPECT_EQ(status_bytes("VmLck"), locked_before);
  std::memset(p, 0xA5, bytes);
  free_pages(p, bytes);
}

TEST(PageMemory, RequestsBeyondTheMachineAreRefusedNotGranted) {
  EXPECT_EQ(allocate_pages(0), nullptr);
  EXPECT_EQ(allocate_pages(std::size_t{1} << 62), nullptr);
  free_pages(nullptr, 100);  // ignored

  // More than is free now, though less than memory and swap in all: the kernel would grant the
  // mapping and leave the shortage to its out-of-memory killer. Other processes may free memory
  // meanwhile, so a grant is retried before it counts.
  const auto total = status_bytes_of_system();
  ASSERT_TRUE(total);
  bool refused = false;
  for (int attempt = 0; attempt < 3 && !refused; ++attempt) {
    const auto room = detail::commit_room_from_meminfo(slurp("/proc/meminfo"));
    ASSERT_TRUE(room);
    ASSERT_GT(*total, *room);
    const std::size_t ask = *room + (*total - *room) / 2;
    void* p = allocate_pages(ask);
    refused = p == nullptr;
    free_pages(p, ask);
  }
  EXPECT_TRUE(refused);
  EXPECT_FALSE(lock_pages(nullptr, 4096));
}

}  // namespace
}  // namespace orvo::platform
