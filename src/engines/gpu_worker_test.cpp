/*
 * Checks the parts of the GPU worker around its run: the arguments it is started with, the options
 * made from them, the choice of device and the lists of device names. The first three are plain
 * functions tried on tables of values, mostly at the edges where input is missing, of the wrong
 * type or out of range. The list tests use the real OpenCL runtime, with the CPU device switched
 * on through the environment so that a machine without a GPU still has a name to list.
 */
#include "engines/gpu_worker.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/text.h"
#include "engines/gpu_engine_wgpu.h"
#include "platform/opencl.h"
#include "testing/test_util.h"

namespace orvo::engines {
namespace {

TEST(GpuWorkerArgs, TravelAsPositionalJsonAndReadTolerantly) {
  GpuWorkerArgs full;
  full.device_index = 2;
  full.vram_percent = 55.0;
  full.run_mats_scan = false;
  full.options = {{"profile", "vram"}};
  // The position carries the meaning, so the order of the four values is part of the format and a
  // new one can only go at the end.
  EXPECT_EQ(common::dump(gpu_worker_args(full)), R"([2, 55.0, false, {"profile": "vram"}])");
  const auto back = parse_gpu_worker_args(gpu_worker_args(full));
  EXPECT_EQ(back.device_index, 2);
  EXPECT_EQ(back.vram_percent, 55.0);
  EXPECT_FALSE(back.run_mats_scan);
  EXPECT_EQ(back.options, full.options);

  struct Case {
    const char* json;
    int index;
    double percent;
    bool scan;
    bool has_options;
  };
  // A value of the wrong type falls back to its own default and leaves its neighbours alone: 1.5
  // gives index 0, not 1, yet the 60 beside it is kept. Whole numbers too large for an int are
  // held at its limits instead of wrapping round, including the largest unsigned 64-bit one.
  for (const Case& c : std::vector<Case>{
           {"[]", 0, 70.0, true, false},
           {R"({"device_index": 3})", 0, 70.0, true, false},
           {R"(["1", "50", 0, "x"])", 0, 70.0, true, false},
           {R"([-1, 40, true, null])", -1, 40.0, true, false},
           {R"([99999999999, null, false, {}])", 2147483647, 70.0, false, true},
           {R"([-99999999999, 80.5])", -2147483648, 80.5, true, false},
           {R"([18446744073709551615])", 2147483647, 70.0, true, false},
           {R"([1.5, 60])", 0, 60.0, true, false},
       }) {
    const auto parsed = common::parse_json(c.json);
    const auto a = parse_gpu_worker_args(parsed ? *parsed : common::Json());
    EXPECT_EQ(a.device_index, c.index) << c.json;
    EXPECT_EQ(a.vram_percent, c.percent) << c.json;
    EXPECT_EQ(a.run_mats_scan, c.scan) << c.json;
    EXPECT_EQ(a.options.is_object(), c.has_options) << c.json;
  }
}

TEST(GpuWorkerEntry, TheVramPercentSettingAppliesOnlyToManualSizing) {
  struct Case {
    common::Json options;
    double percent;
    common::Json want;
  };
  // With manual sizing the percentage is held between 20 and 85 and loses its fraction, 66.9
  // becoming 66. A manual percentage already in the options wins over the setting, and adaptive
  // sizing drops both.
  for (const Case& c : std::vector<Case>{
           {nullptr, 50, nullptr},
           {{{"adaptive_vram", true}, {"manual_vram_percent", 40}}, 50, nullptr},
           {{{"adaptive_vram", false}}, 50, 50},
           {{{"adaptive_vram", false}}, 95, 85},
           {{{"adaptive_vram", false}}, 5, 20},
           {{{"adaptive_vram", false}}, 66.9, 66},
           {{{"adaptive_vram", false}, {"manual_vram_percent", 40}}, 50, 40},
       }) {
    const auto o = detail::entry_options(c.options, c.percent);
    EXPECT_EQ(o["manual_vram_percent"], c.want) << c.options.dump() << " " << c.percent;
    // No row names a profile, so this is the default being filled in, even where the options are
    // null.
    EXPECT_EQ(o["profile"], "complete");
  }
}

TEST(GpuWorkerEntry, TheRequestedDeviceIsHeldWithinTheList) {
  struct Case {
    int index;
    std::size_t count, want;
  };
  // The lowest int is written as a subtraction because 2147483648 does not fit an int before the
  // minus is applied. An empty list gives 0 as well, which is no valid position in it, so a caller
  // has to check for an empty list itself.
  for (const Case& c : std::vector<Case>{{0, 2, 0},
                                         {1, 2, 1},
                                         {5, 2, 1},
                                         {-1, 2, 0},
                                         {-2147483647 - 1, 3, 0},
                                         {2147483647, 3, 2},
                                         {0, 1, 0},
                                         {3, 0, 0}}) {
    EXPECT_EQ(detail::clamp_device_index(c.index, c.count), c.want) << c.index << "/" << c.count;
  }
}

TEST(GpuDeviceLists, OpenClNamesFollowTheCpuSwitch) {
  {
    orvo::testing::ScopedEnv on(std::string(platform::kOpenClCpuEnv), "1");
    const auto names = list_opencl_gpus();
    ASSERT_FALSE(names.empty()) << "the CPU runtime should be listed";
    for (const auto& n : names) {
      EXPECT_FALSE(n.empty());
      EXPECT_EQ(n, common::trim(n));
    }
  }
  orvo::testing::ScopedEnv off(std::string(platform::kOpenClCpuEnv), "0");
  for (const auto& d : platform::list_opencl_devices().devices) {
    ASSERT_TRUE(d.gpu) << "a machine with an OpenCL GPU cannot run this check";
  }
  EXPECT_TRUE(list_opencl_gpus().empty());
}

TEST(GpuDeviceLists, WebGpuNamesWhenThereAreAnyElseTheOpenClNames) {
  orvo::testing::ScopedEnv on(std::string(platform::kOpenClCpuEnv), "1");
  const auto opencl = list_opencl_gpus();
  // The fallback rows below compare with this list. If it were empty, falling back and finding
  // nothing would look the same.
  ASSERT_FALSE(opencl.empty());
  std::vector<std::string> asked;
  // Notes the backend it was asked for, so the test sees how the key was translated as well as
  // what came back.
  const WgpuLister adapters = [&](std::string_view backend) -> std::vector<std::string> {
    asked.emplace_back(backend);
    if (backend == "dx12") return {"Placa A [DX12]"};
    if (backend == "vulkan") return {};
    return {"Placa A [DX12]", "Placa A [Vulkan]"};
  };
  const WgpuLister broken = [](std::string_view) -> std::vector<std::string> {
    throw std::runtime_error("sem driver");
  };
  struct Case {
    const char* key;
    const WgpuLister* lister;
    std::vector<std::string> want;
    std::vector<std::string> asked;
  };
  // The key is trimmed and lowercased, and "auto" asks for the empty backend name. An empty answer
  // and an exception both lead to the OpenCL names; the broken lister notes nothing, hence its
  // empty list of questions. The last three keys do not consult the lister at all.
  for (const Case& c : std::vector<Case>{
           {"dx12", &adapters, {"Placa A [DX12]"}, {"dx12"}},
           {" DX12 ", &adapters, {"Placa A [DX12]"}, {"dx12"}},
           {"vulkan", &adapters, opencl, {"vulkan"}},
           {"auto", &adapters, {"Placa A [DX12]", "Placa A [Vulkan]"}, {""}},
           {"auto", &broken, opencl, {}},
           {"opencl", &adapters, opencl, {}},
           {"multiapi", &adapters, opencl, {}},
           {"metal", &adapters, opencl, {}},
       }) {
    // The lister appends to this one vector through a reference, so questions from the row before
    // would otherwise count here.
    asked.clear();
    const auto got = c.lister ? list_gpu_devices(c.key, *c.lister) : list_gpu_devices(c.key);
    EXPECT_EQ(got, c.want) << c.key;
    EXPECT_EQ(asked, c.asked) << c.key;
  }
  EXPECT_EQ(list_gpu_devices(), opencl);
  // Without a lister, the WebGPU engine's own list.
  const auto vulkan = list_wgpu_gpus("vulkan");
  // Whether there is a Vulkan adapter depends on the machine, so the wanted list is worked out by
  // the same fallback rule instead of being fixed.
  EXPECT_EQ(list_gpu_devices("vulkan"), vulkan.empty() ? opencl : vulkan);
}

}  // namespace
}  // namespace orvo::engines
