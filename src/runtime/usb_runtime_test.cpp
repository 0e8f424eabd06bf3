#include "runtime/usb_runtime.h"

#include <gtest/gtest.h>

namespace orvo::runtime {
namespace {

TEST(UsbRuntime, DecisionTable) {
  using O = std::optional<std::string>;
  const struct {
    O env;
    std::string drive;
    std::optional<int> type;
    bool usb;
  } cases[] = {
      {O(" TRUE "), "C:", 3, true},               // forced on, fixed disk
      {O("off"), "E:", 2, false},                 // forced off on a stick
      {O("2"), "E:", 2, true},                    // junk is ignored
      {O(""), "D:", 3, false},                    // empty is ignored
      {std::nullopt, "D:", 3, false},             // external disk reported fixed
      {std::nullopt, "\\\\SRV\\SHARE", 4, true},  // network share
      {std::nullopt, "C:", 2, true},              // removable even as C:
      {std::nullopt, "C:", 4, false},             // remote C: is not
      {std::nullopt, "F:", 1, true},              // root that does not exist
      {std::nullopt, "F:", 0, false},             // unknown
      {std::nullopt, "F:", std::nullopt, false},  // query failed
      {std::nullopt, "", 2, false},               // no drive
      {O("yes"), "", std::nullopt, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_usb_mode(c.env, c.drive, c.type), c.usb)
        << (c.env ? *c.env : "<unset>") << " " << c.drive;
  }
}

TEST(UsbRuntime, ProfilesHaveTheirValuesAndAreFreshCopies) {
  const auto n = normal_boot_profile();
  const auto u = usb_boot_profile();
  EXPECT_FALSE(n.usb);
  EXPECT_EQ(n.deferred_boot_ms, 30);
  EXPECT_EQ(n.purge_ms, 3000);
  EXPECT_TRUE(n.blackbox_fsync);
  EXPECT_TRUE(u.usb);
  EXPECT_EQ(u.deferred_boot_ms, 800);
  EXPECT_EQ(u.prime_sensors_ms, 4500);
  EXPECT_EQ(u.sampler_start_ms, 3200);
  EXPECT_DOUBLE_EQ(u.sampler_idle_s, 1.6);
  EXPECT_DOUBLE_EQ(u.sampler_active_s, 1.0);
  EXPECT_EQ(u.dashboard_idle_ms, 1200);
  EXPECT_EQ(u.dashboard_active_ms, 750);
  EXPECT_EQ(u.purge_ms, 8000);
  EXPECT_FALSE(u.blackbox_fsync);
  EXPECT_DOUBLE_EQ(u.heartbeat_min_s, 8.0);
  EXPECT_EQ(u.usb_info_ms, 2500);
  auto a = boot_profile();
  const auto b = boot_profile();
  EXPECT_EQ(a, b);
  a.purge_ms = 1;
  EXPECT_NE(a, boot_profile());
}

}  // namespace
}  // namespace orvo::runtime
