// The compute self-checks on the CPU OpenCL device, healthy and with deliberately broken kernels.
#include "engines/gpu_engine_compute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engines/gpu_engine_test_util.h"
#include "platform/process.h"
#include "platform/system.h"

namespace orvo::engines {
namespace {

using testing::program_with;

std::vector<ComputeAlert> suite_with(const std::string& source) {
  auto s = testing::open_session(source);
  if (!s) {
    ADD_FAILURE() << "no OpenCL CPU device";
    return {};
  }
  return run_compute_suite(s->program, s->q(), s->context.get(), s->device);
}

TEST(GpuComputeSuite, HealthyDeviceGivesNoAlert) {
  ORVO_OPEN_CL_SESSION(s);
  EXPECT_THAT(run_compute_suite(s->program, s->q(), s->context.get(), s->device),
              ::testing::IsEmpty());
}

TEST(GpuComputeSuite, EachBrokenKernelGivesOnlyItsOwnAlert) {
  struct Case {
    const char* piece;
    const char* replacement;
    ComputeAlert alert;
  };
  const Case cases[] = {
      // The barrier sum's first word stays 0.
      {"if (gid < n) out[gid] = sum;",
       "if (gid < n) out[gid] = 0u;",
       {"compute_fail", "kernel de memória local/barreira retornou zero"}},
      {"x ^= x >> 17;",
       "x ^= x >> 16;",
       {"compute_fail", "checksum inteiro/bitwise divergente (núcleo GPU)"}},
      {"out[i] = mad((float)i * 0.0001f, a, b);",
       "out[i] = mad((float)i * 0.0001f, a, b) + 0.01f;",
       {"compute_fail", "FMA FP32 divergente da referência CPU"}},
      {"out[i] = mad((float)i * 0.0001f, a, b);",
       "out[i] = NAN;",
       {"compute_fail", "FMA FP32 divergente da referência CPU"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replacement);
    EXPECT_THAT(suite_with(program_with(c.piece, c.replacement)), ::testing::ElementsAre(c.alert));
  }
}

// The runtime reads its work-group limit when it starts, so the small-group device is a child
// run of this same test with the limit lowered through the CPU runtime's own setting.
TEST(GpuComputeSuite, BarrierCheckIsSkippedWhenTheKernelCannotRunGroupsOf256) {
  if (platform::get_env("ORVO_TEST_SMALL_WORK_GROUPS")) {
    EXPECT_THAT(suite_with(std::string(GPU_PROGRAM)),
                ::testing::ElementsAre(ComputeAlert{
                    "info",
                    "memória local/barreira não verificada: o dispositivo só aceita grupos de 128 "
                    "itens (o teste usa 256)"}));
    return;
  }
  platform::RunOptions opts;
  opts.timeout = std::chrono::seconds(120);
  opts.env = {{"ORVO_TEST_SMALL_WORK_GROUPS", "1"}, {"POCL_MAX_WORK_GROUP_SIZE", "128"}};
  const auto r = platform::run_process(
      {platform::executable_path().string(),
       "--gtest_filter=GpuComputeSuite.BarrierCheckIsSkippedWhenTheKernelCannotRunGroupsOf256"},
      opts);
  ASSERT_EQ(r.status, platform::RunResult::Status::exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_THAT(r.out, ::testing::HasSubstr("[  PASSED  ] 1 test"));
}

}  // namespace
}  // namespace orvo::engines
