/*
 * Checks the meminfo parser on recorded files and small made-up texts, then takes one real buffer
 * through allocation, commit, lock, unlock and release. Refused requests are tried at the end and
 * must come back as nullptr or false.
 */
#include "platform/memory_lock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testing/test_util.h"

namespace orvo::platform {
namespace {
using testing::slurp;

TEST(CommitRoom, AvailableMemoryPlusFreeSwapFromRecordedMeminfo) {
  struct Case {
    const char* file;
    std::optional<std::uint64_t> bytes;
  };
  for (const Case& c : std::vector<Case>{
           {"telegraf_16gb.txt", (14221924ull + 4186844ull) * 1024},
           {"gopsutil_intel-core-i5.txt", (11225936ull + 8065020ull) * 1024},
           {"node_exporter.txt", std::nullopt},  // a kernel too old to say what is available
       }) {
    EXPECT_EQ(
        detail::commit_room_from_meminfo(slurp(ORVO_TESTDATA "/meminfo/" + std::string(c.file))),
        c.bytes)
        << c.file;
  }
  // With no SwapFree line the swap counts as 0, leaving 100 * 1024 bytes.
  EXPECT_EQ(detail::commit_room_from_meminfo("MemAvailable: 100 kB\n"), 102400u);
  // The negative value is dropped, and free swap alone is not enough for an answer.
  EXPECT_EQ(detail::commit_room_from_meminfo("MemAvailable: -5 kB\nSwapFree: 1 kB\n"),
            std::nullopt);
  EXPECT_EQ(detail::commit_room_from_meminfo("MemAvailable: lots\n"), std::nullopt);
  EXPECT_EQ(detail::commit_room_from_meminfo(""), std::nullopt);
}

TEST(PageMemory, ABufferIsZeroedLockedAndReleased) {
  const std::size_t bytes = std::size_t{64} << 20;
  const std::size_t locked = 16 * 4096;  // within even an unprivileged account's allowance
  auto* p = static_cast<unsigned char*>(allocate_pages(bytes));
  ASSERT_NE(p, nullptr);
  // Reads one byte in every 4096 of the 64 MiB, enough to touch each page without comparing every
  // byte.
  for (std::size_t i = 0; i < bytes; i += 4096) ASSERT_EQ(p[i], 0) << i;
  ASSERT_TRUE(commit_pages(p, bytes));
  EXPECT_TRUE(lock_pages(p, locked));
  unlock_pages(p, locked);
  // Writing the whole region after the unlock shows that it is still usable memory.
  std::memset(p, 0xA5, bytes);
  free_pages(p, bytes);
  EXPECT_EQ(allocate_pages(0), nullptr);
  // 2^62 bytes is more than current 64-bit systems let a process address.
  EXPECT_EQ(allocate_pages(std::size_t{1} << 62), nullptr);
  EXPECT_FALSE(lock_pages(nullptr, 4096));
  free_pages(nullptr, 100);  // ignored
}

}  // namespace
}  // namespace orvo::platform
