#include "platform/opencl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "common/text.h"
#include "testing/test_util.h"

namespace orvo::platform {
namespace {

TEST(OpenCl, MissingOrForeignLibraryGivesNoRuntimeAndSaysWhy) {
  const auto absent = load_opencl("libOrvoNoSuchOpenCL.so.9");
  EXPECT_EQ(absent.api, nullptr);
  EXPECT_NE(absent.error.find("libOrvoNoSuchOpenCL.so.9"), std::string::npos) << absent.error;

  // A real library that is not an OpenCL loader must be refused, not half-bound.
  const auto foreign = load_opencl("libc.so.6");
  EXPECT_EQ(foreign.api, nullptr);
  EXPECT_NE(foreign.error.find("clGetPlatformIDs"), std::string::npos) << foreign.error;

  const auto listing = list_opencl_devices(absent, true);
  EXPECT_TRUE(listing.devices.empty());
  EXPECT_EQ(listing.error, absent.error);
}

TEST(OpenCl, CpuSwitchAcceptsOnlyOne) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1", true},     {"0", false},  {"", false},
      {"true", false}, {" 1", false}, {std::nullopt, false}};
  for (const auto& [value, admitted] : cases) {
    testing::ScopedEnv env(std::string(kOpenClCpuEnv), value);
    EXPECT_EQ(opencl_cpu_admitted(), admitted) << value.value_or("<unset>");
  }
}

TEST(OpenCl, ListsGpusOnlyUnlessCpuDevicesAreAdmitted) {
  const auto& rt = opencl();
  ASSERT_NE(rt.api, nullptr) << rt.error;

  for (const auto& d : list_opencl_devices(rt, false).devices) EXPECT_TRUE(d.gpu) << d.name;

  // The CPU runtime installed for tests provides at least one CPU device.
  const auto all = list_opencl_devices(rt, true);
  ASSERT_FALSE(all.devices.empty()) << all.error;
  const auto cpu = std::find_if(all.devices.begin(), all.devices.end(),
                                [](const OpenClDevice& d) { return !d.gpu; });
  ASSERT_NE(cpu, all.devices.end());
  EXPECT_FALSE(cpu->name.empty());
  EXPECT_EQ(cpu->name, common::trim(cpu->name));
  EXPECT_GT(cpu->compute_units, 0u);
  EXPECT_EQ(cpu->opencl_c_version.rfind("OpenCL C ", 0), 0u) << cpu->opencl_c_version;
  EXPECT_EQ(cpu->version.rfind("OpenCL ", 0), 0u) << cpu->version;
  EXPECT_GT(cpu->global_mem_bytes, 0u);

  testing::ScopedEnv on(std::string(kOpenClCpuEnv), "1");
  EXPECT_EQ(list_opencl_devices().devices.size(), all.devices.size());
}

// The first use of OpenCL in a process may come from several threads at once (the window lists
// the devices on a thread of its own while a panel asks too): none of them may crash it. Each
// test runs in a process of its own, so this one is the process's first use.
TEST(OpenCl, ThreadsListingAtOnceOnFirstUseDoNotCrash) {
  testing::ScopedEnv on(std::string(kOpenClCpuEnv), "1");
  std::atomic<int> waiting{8};
  std::vector<std::size_t> counts(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    threads.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      for (int k = 0; k < 10; ++k) counts[i] = list_opencl_devices().devices.size();
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t c : counts) EXPECT_EQ(c, counts[0]);
  EXPECT_GT(counts[0], 0u);
}

}  // namespace
}  // namespace orvo::platform
