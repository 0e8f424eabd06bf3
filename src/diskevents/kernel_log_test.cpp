#include "diskevents/kernel_log.h"

#include <gtest/gtest.h>

#include "testing/test_util.h"

namespace orvo::diskevents {
namespace {

// Lines in the wording of current kernels (written for these tests in the form the kernel and
// its drivers print). provider "" means the line is no event of that watcher.
TEST(KernelLog, HardwareErrorLinesByTheirOwnSeverity) {
  using K = WheaEventKind;
  struct Case {
    const char* line;
    const char* provider;
    K kind;
    int count;
  };
  const Case cases[] = {
      // PCIe AER, with and without the "AER:" tag, and the root port's notices.
      {"pcieport 0000:00:1c.4: PCIe Bus Error: severity=Corrected, type=Physical Layer, "
       "id=00e4(Receiver ID)",
       "PCIe AER", K::corrected, 1},
      {"pcieport 0000:00:01.0: AER: PCIe Bus Error: severity=Uncorrected (Non-Fatal), "
       "type=Transaction Layer, (Requester ID)",
       "PCIe AER", K::uncorrectable, 1},
      {"nvme 0000:02:00.0: PCIe Bus Error: severity=Uncorrected (Fatal), type=Transaction Layer, "
       "(Requester ID)",
       "PCIe AER", K::uncorrectable, 1},
      // The root port's notices announce the error its "PCIe Bus Error" line states: no event of
      // their own, so one error is one event.
      {"pcieport 0000:00:1c.0: AER: Correctable error message received from 0000:03:00.0", "",
       K::other, 1},
      {"pcieport 0000:00:1c.0: AER: Uncorrectable (Non-Fatal) error message received from "
       "0000:03:00.0",
       "", K::other, 1},
      {"pcieport 0000:00:1d.0: AER: Multiple Corrected error received: 0000:03:00.0", "", K::other,
       1},
      {"pcieport 0000:00:1d.0: AER:   device [8086:a330] error status/mask=00000001/00002000", "",
       K::other, 1},
      // Firmware-first errors: the event's severity, not the headers around it.
      {"{1}[Hardware Error]: event severity: fatal", "APEI GHES", K::uncorrectable, 1},
      {"{2}[Hardware Error]: event severity: recoverable", "APEI GHES", K::uncorrectable, 1},
      {"{3}[Hardware Error]: event severity: corrected", "APEI GHES", K::corrected, 1},
      {"{1}[Hardware Error]: Hardware error from APEI Generic Hardware Error Source: 1", "",
       K::other, 1},
      {"{1}[Hardware Error]:  Error 0, type: corrected", "", K::other, 1},
      // The AMD decoder's verdict; its register lines add nothing.
      {"mce: [Hardware Error]: Corrected error, no action required.", "mce", K::corrected, 1},
      {"mce: [Hardware Error]: Uncorrected, software restartable error.", "mce", K::uncorrectable,
       1},
      {"[Hardware Error]: CPU:2 (19:21:0) MC17_STATUS[-|CE|MiscV|AddrV|-|-|SyndV|CECC|-|-|-]: "
       "0x9c2040000000011b",
       "", K::other, 1},
      // x86 machine checks by their own words.
      {"mce: Uncorrected hardware memory error in user-access at 2f1c45000", "mce",
       K::uncorrectable, 1},
      {"mce: [Hardware Error]: Machine check: Processor context corrupt", "mce", K::uncorrectable,
       1},
      {"Kernel panic - not syncing: Fatal machine check", "mce", K::uncorrectable, 1},
      {"mce: [Hardware Error]: Machine check events logged", "mce", K::other, 1},
      // A raw machine check by its status bits: valid, uncorrected, processor context corrupt;
      // valid and corrected (an AMD bank); not valid.
      {"mce: [Hardware Error]: CPU 0: Machine Check: 0 Bank 4: a600000000020408", "mce", K::fatal,
       1},
      {"mce: [Hardware Error]: CPU 0: Machine Check: 0 Bank 4: b000000000070f0f", "mce",
       K::uncorrectable, 1},
      {"mce: [Hardware Error]: CPU 5: Machine Check: 0 Bank 5: dc2040000000011b", "mce",
       K::corrected, 1},
      {"mce: [Hardware Error]: CPU 1: Machine Check: 0 Bank 2: 0000000000000000", "mce", K::other,
       1},
      // EDAC: a line counts the errors it reports; the decoder's echo of the machine check and its
      // "handling" notice add nothing.
      {"EDAC MC0: 3 CE error on CPU#1Channel#0_DIMM#1 (channel:0 slot:1 page:0x0 offset:0x0 "
       "grain:8 syndrome:0x0)",
       "EDAC", K::corrected, 3},
      {"EDAC MC1: 1 CE memory scrubbing error on CPU_SrcID#1_Ha#0_Chan#2_DIMM#0 (channel:2 "
       "slot:0 page:0x5a1c2 offset:0x0 grain:32 syndrome:0x0)",
       "EDAC", K::corrected, 1},
      {"EDAC MC0: 2 UE memory read error on CPU_SrcID#0_Ha#0_Chan#1_DIMM#0", "EDAC",
       K::uncorrectable, 2},
      {"EDAC MC0: 70000 CE error on CPU#0Channel#0_DIMM#0", "EDAC", K::corrected,
       kMaxEventsPerKernelLine},
      {"EDAC sbridge MC1: HANDLING MCE MEMORY ERROR", "", K::other, 1},
      {"EDAC sbridge MC1: CPU 1: Machine Check Event: 0 Bank 7: 8c000047000800c1", "", K::other, 1},
      {"usb 1-1: new high-speed USB device number 2 using xhci_hcd", "", K::other, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto e = kernel_line_event<WheaEvent>(c.line);
    ASSERT_EQ(e.has_value(), *c.provider != '\0');
    if (!e) continue;
    EXPECT_EQ(e->provider, c.provider);
    EXPECT_EQ(e->kind, c.kind);
    EXPECT_EQ(kernel_line_error_count(c.line), c.count);
  }
}

// Hangs, time-outs and resets of every Linux GPU driver reach the verdict and the GPU worker's
// restart as tdr, xid or reset; a recovery's progress or success adds nothing.
TEST(KernelLog, GpuDriverHangAndResetLines) {
  using K = GpuEventKind;
  struct Case {
    const char* line;
    const char* provider;
    K kind;
  };
  const Case cases[] = {
      {"amdgpu 0000:03:00.0: ring gfx_0.0.0 timeout, signaled seq=1021, emitted seq=1023", "amdgpu",
       K::tdr},
      {"[drm:amdgpu_job_timedout [amdgpu]] *ERROR* ring sdma0 timeout, signaled seq=77, emitted "
       "seq=79",
       "amdgpu", K::tdr},
      {"amdgpu 0000:03:00.0: Ring gfx_0.0.0 reset failed", "amdgpu", K::reset},
      {"amdgpu 0000:03:00.0: amdgpu: GPU reset begin!", "amdgpu", K::reset},
      {"amdgpu 0000:03:00.0: amdgpu: GPU reset(3) failed", "amdgpu", K::reset},
      {"amdgpu 0000:03:00.0: amdgpu: GPU reset(3) succeeded!", "", K::other},
      {"amdgpu 0000:03:00.0: VRAM is lost due to GPU reset!", "", K::other},
      {"i915 0000:00:02.0: [drm] GPU HANG: ecode 9:1:85dfbfff, in chrome [3141]", "i915", K::tdr},
      {"i915 0000:00:02.0: [drm] Resetting chip for stopped heartbeat on rcs0", "i915", K::reset},
      {"i915 0000:00:02.0: [drm] *ERROR* Failed to reset chip", "i915", K::reset},
      {"i915 0000:00:02.0: [drm] chrome[3141] context reset due to GPU hang", "", K::other},
      {"xe 0000:03:00.0: [drm] *ERROR* GT0: Timedout job: seqno=4294967169, guc_id=2, flags=0x0 "
       "in gnome-shell [1789]",
       "xe", K::tdr},
      {"xe 0000:03:00.0: [drm] GT0: Engine reset: engine_class=rcs, logical_mask: 0x1, guc_id=2",
       "xe", K::reset},
      {"nouveau 0000:01:00.0: fifo: SCHED_ERROR 0a [CTXSW_TIMEOUT]", "nouveau", K::tdr},
      {"nouveau 0000:01:00.0: DRM: GPU lockup - switching to software fbcon", "nouveau", K::tdr},
      {"nouveau 0000:01:00.0: fifo: runlist 0: scheduled for recovery", "nouveau", K::reset},
      {"NVRM: GPU at PCI:0000:01:00: GPU has fallen off the bus.", "nvidia", K::reset},
      {"NVRM: Xid (PCI:0000:01:00): 79, pid=1234, name=Xorg, GPU has fallen off the bus.", "nvidia",
       K::xid},
      {"usb 1-1: reset high-speed USB device number 2 using xhci_hcd", "", K::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto e = kernel_line_event<GpuWindowsEvent>(c.line);
    ASSERT_EQ(e.has_value(), *c.provider != '\0');
    if (!e) continue;
    EXPECT_EQ(e->provider, c.provider);
    EXPECT_EQ(e->kind, c.kind);
  }
}

// Records whose time field no kernel would write (before boot, past the end of the clock) are
// left out rather than placed in time by arithmetic on them.
TEST(KernelLog, RecordsWithImpossibleTimesAreLeftOut) {
  testing::TempDir dir;
  testing::write_text(dir / "kmsg",
                      "4,1,-1000000,-;mce: [Hardware Error]: Machine check events logged\n"
                      "4,2,9223372036854775807,-;mce: [Hardware Error]: Machine check events "
                      "logged\n"
                      "4,3,2000000,-;mce: [Hardware Error]: Machine check events logged\n"
                      "4,9223372036854775807,2000000,-;mce: [Hardware Error]: Machine check "
                      "events logged\n");
  const auto r = read_kernel_events<WheaEvent>({dir / "kmsg", 1'700'000'000'000'000}, 0);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].record_id, 3 * kMaxEventsPerKernelLine);
}

// An EDAC line's errors are as many events, each with its own record id, so that a watcher's
// de-duplication keeps them all and a second read hands out none of them again.
TEST(KernelLog, AnEdacCountIsAsManyEventsWithIdsOfTheirOwn) {
  testing::TempDir dir;
  testing::write_text(dir / "kmsg",
                      "4,7,2000000,-;EDAC MC0: 3 CE error on CPU#0Channel#2_DIMM#0 (channel:2 "
                      "slot:0 page:0x0 offset:0x0 grain:8 syndrome:0x0)\n");
  const auto r = read_kernel_events<WheaEvent>({dir / "kmsg", 1'700'000'000'000'000}, 0);
  ASSERT_EQ(r.events.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.events[i].record_id, 7 * kMaxEventsPerKernelLine + i);
    EXPECT_EQ(r.events[i].kind, WheaEventKind::corrected);
  }
}

}  // namespace
}  // namespace orvo::diskevents
