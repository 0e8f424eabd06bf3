#include "diskevents/nvme_win_ioctl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/powershell.h"
#include "testing/test_util.h"

namespace orvo::diskevents {
namespace {

HealthPage recorded_page() {
  std::ifstream in(ORVO_TESTDATA "/nvme/health_page_41c.bin", std::ios::binary);
  return HealthPage(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t word_at(const QueryBuffer& buf, std::size_t off) {
  std::uint32_t v;
  std::memcpy(&v, buf.data() + off, 4);
  return v;
}

TEST(NvmeHealthLog, RecordedPageDecodesToTheLogFields) {
  const auto page = recorded_page();
  ASSERT_EQ(page.size(), kHealthPageSize);
  const auto log = detail::parse_health_log(3, page);
  ASSERT_TRUE(log);
  NvmeHealthLog want;
  want.disk_index = 3;
  want.critical_warning = 0;
  want.temperature_c = 41.0;  // 314 K, whole degrees
  want.available_spare = 98;
  want.available_spare_threshold = 10;
  want.percentage_used = 0;
  want.data_units_read = 1044;
  want.data_units_written = 15;
  want.power_cycles = 4;
  want.power_on_hours = 408;
  want.unsafe_shutdowns = 1;
  want.media_errors = 0;
  want.error_log_entries = 0;
  EXPECT_EQ(*log, want);
  EXPECT_TRUE(log->smart_passed());
  EXPECT_EQ(log->health_remaining_percent(), 100.0);
  EXPECT_EQ(log->wear_percent(), 0.0);
}

TEST(NvmeHealthLog, CompositeTemperatureBands) {
  const std::pair<int, std::optional<double>> cases[] = {
      {310, 37.0},  {45, 45.0},   {0, std::nullopt},     {401, std::nullopt},
      {1, 1.0},     {149, 149.0}, {150, std::nullopt},   {199, std::nullopt},
      {200, -73.0}, {400, 127.0}, {0xFFFF, std::nullopt}};
  for (const auto& [raw, want] : cases) {
    auto page = recorded_page();
    page[1] = static_cast<std::uint8_t>(raw & 0xFF);
    page[2] = static_cast<std::uint8_t>(raw >> 8);
    const auto log = detail::parse_health_log(0, page);
    ASSERT_TRUE(log) << raw;
    EXPECT_EQ(log->temperature_c, want) << raw;
  }
}

TEST(NvmeHealthLog, WearWarningsAndRejectedPages) {
  auto page = recorded_page();
  page[5] = 150;  // percentage used may pass 100
  page[0] = 4;    // reliability degraded
  const auto log = detail::parse_health_log(0, page);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->percentage_used, 150);
  EXPECT_EQ(log->wear_percent(), 100.0);
  EXPECT_EQ(log->health_remaining_percent(), 0.0);
  EXPECT_FALSE(log->smart_passed());

  EXPECT_FALSE(detail::parse_health_log(0, HealthPage(512, 0)));
  const auto full = recorded_page();
  EXPECT_FALSE(detail::parse_health_log(0, std::span(full).first(191)));
  EXPECT_TRUE(detail::parse_health_log(0, std::span(full).first(192)));
  // Only the first 192 bytes count: a page empty there is no log whatever follows.
  HealthPage tail_only(512, 0);
  tail_only[300] = 7;
  EXPECT_FALSE(detail::parse_health_log(0, tail_only));
}

TEST(NvmeHealthLog, CountersAreLittleEndianAndSaturateAbove64Bits) {
  const std::uint8_t small[16] = {0x98, 0x01};
  EXPECT_EQ(detail::u128_le(small), 408u);
  std::uint8_t full64[16] = {};
  for (int i = 0; i < 8; ++i) full64[i] = 0xFF;
  EXPECT_EQ(detail::u128_le(full64), UINT64_MAX);
  std::uint8_t beyond[16] = {1};
  beyond[8] = 1;
  EXPECT_EQ(detail::u128_le(beyond), UINT64_MAX);

  auto page = recorded_page();
  page[32 + 9] = 1;  // data units read beyond 2^64
  EXPECT_EQ(detail::parse_health_log(0, page)->data_units_read, UINT64_MAX);
}

TEST(NvmeQueryBuffer, LaysOutTheProtocolSpecificQuery) {
  for (const std::uint32_t property : {49u, 50u}) {
    const auto buf = detail::build_health_query(property);
    const std::uint32_t want[] = {property, 0, 3, 2, 2, 0, 40, 512, 0, 0, 0, 0};
    for (std::size_t i = 0; i < std::size(want); ++i)
      EXPECT_EQ(word_at(buf, i * 4), want[i]) << "word " << i;
    for (std::size_t i = 48; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0) << i;
  }
}

TEST(NvmeQueryBuffer, PageIsTakenWhereTheAnswerSaysAndNeverPastTheBuffer) {
  auto answer_with_offset = [](std::uint32_t offset) {
    QueryBuffer buf{};
    std::memcpy(buf.data() + 8 + 16, &offset, 4);
    return buf;
  };
  auto buf = answer_with_offset(40);
  buf[48] = 0xAB;
  buf[48 + 511] = 0xCD;
  const auto page = detail::health_page_from_answer(buf);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->size(), 512u);
  EXPECT_EQ(page->front(), 0xAB);
  EXPECT_EQ(page->back(), 0xCD);

  EXPECT_TRUE(detail::health_page_from_answer(answer_with_offset(4096 - 8 - 512)));
  EXPECT_FALSE(detail::health_page_from_answer(answer_with_offset(4096 - 8 - 511)));
  EXPECT_FALSE(detail::health_page_from_answer(answer_with_offset(0xFFFFFFFFu)));
}

TEST(NvmeRead, AdapterPropertyFirstThenDeviceProperty) {
  struct Case {
    const char* name;
    std::optional<HealthPage> adapter, device;
    bool found;
  };
  const auto good = recorded_page();
  const Case cases[] = {
      {"adapter answers", good, std::nullopt, true},
      {"adapter fails, device answers", std::nullopt, good, true},
      {"adapter gives an empty answer", HealthPage{}, good, true},
      {"adapter gives a zero page", HealthPage(512, 0), good, true},
      {"neither answers", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> asked;
    const auto log = detail::read_health_via(2, [&](std::uint32_t property) {
      asked.push_back(property);
      return property == kStorageAdapterProtocolSpecificProperty ? c.adapter : c.device;
    });
    EXPECT_EQ(log.has_value(), c.found) << c.name;
    if (log) {
      EXPECT_EQ(log->disk_index, 2) << c.name;
    }
    ASSERT_FALSE(asked.empty()) << c.name;
    EXPECT_EQ(asked.front(), kStorageAdapterProtocolSpecificProperty) << c.name;
  }
  bool asked = false;
  EXPECT_FALSE(detail::read_health_via(-1, [&](std::uint32_t) {
    asked = true;
    return std::optional(good);
  }));
  EXPECT_FALSE(asked);
}

TEST(NvmeList, EachDiskOnceInFirstOrderAndOnlyThoseWithALog) {
  std::vector<int> read;
  const auto logs = detail::list_nvme_health_via(
      std::vector<std::optional<int>>{1, 1, std::nullopt, 0, 5}, [&](int i) {
        read.push_back(i);
        return i == 5 ? std::nullopt : detail::parse_health_log(i, recorded_page());
      });
  EXPECT_EQ(read, (std::vector<int>{1, 0, 5}));
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].disk_index, 1);
  EXPECT_EQ(logs[1].disk_index, 0);

  std::vector<int> defaults;
  detail::list_nvme_health_via(std::nullopt, [&](int i) {
    defaults.push_back(i);
    return std::nullopt;
  });
  ASSERT_EQ(detail::first_nvme_disk_number(), platform::kIsWindows ? 0 : kLinuxNvmeIndexBase);
  std::vector<int> want;
  for (int i = 0; i < 8; ++i) want.push_back(detail::first_nvme_disk_number() + i);
  EXPECT_EQ(defaults, want);
}

TEST(NvmeLinux, NonDevicesAndNumbersOutsideTheNvmeRangeGiveNoLog) {
  if (platform::kIsWindows)
    GTEST_SKIP() << "Windows reaches its disks by number, not by device path";
  testing::TempDir dir;
  testing::write_text(dir / "not_a_device", std::string(512, 'x'));
  EXPECT_FALSE(detail::read_linux_health_page(dir / "not_a_device"));
  EXPECT_FALSE(detail::read_linux_health_page(dir / "missing"));
  EXPECT_FALSE(detail::read_linux_health_page("/dev/null"));  // a character device, not NVMe
  EXPECT_FALSE(read_nvme_health(0));                          // /dev/sda's number
  EXPECT_FALSE(read_nvme_health(-1));
  EXPECT_FALSE(read_nvme_health(kLinuxNvmeIndexBase + kLinuxIndexFamilySize));
}

}  // namespace
}  // namespace orvo::diskevents
