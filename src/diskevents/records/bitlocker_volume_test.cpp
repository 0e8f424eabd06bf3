#include "diskevents/records/bitlocker_volume.h"

#include <gtest/gtest.h>

#include "diskevents/records/round_trip_test_util.h"

namespace orvo::diskevents {
namespace {

using records_test::expect_round_trip;

TEST(BitLockerVolumeRecord, ProtectedUnprotectedAndUnreadableReadBack) {
  BitLockerVolume on;
  on.mount_point = "C:";
  on.disk_number = 0;
  on.volume_status = "EncryptionInProgress";
  on.protection_status = "On";
  on.lock_status = "Unlocked";
  on.encryption_percent = 47.5;
  on.encryption_method = "XtsAes128";
  on.volume_type = "OperatingSystem";
  on.key_protectors = std::vector<std::string>{"Tpm", "RecoveryPassword"};
  on.protected_ = true;
  on.source = "powershell";
  BitLockerVolume off;
  off.mount_point = "D:";
  off.protected_ = false;
  off.key_protectors = std::vector<std::string>{};
  BitLockerVolume unreadable;
  unreadable.mount_point = "E:";
  unreadable.query_ok = false;
  unreadable.detail = "Requer administrador";
  for (const auto& v : {on, off, unreadable}) expect_round_trip(v, bitlocker_volume_from_json);

  // An unknown state stays unknown; a protector that is no text is no protector type.
  const auto odd = bitlocker_volume_from_json(common::Json::parse(
      R"({"mount_point": "F:", "protected": "yes", "query_ok": 0,
          "key_protectors": ["Tpm", {"RecoveryPassword": "123456-..."}]})"));
  EXPECT_FALSE(odd.protected_);
  EXPECT_TRUE(odd.query_ok);
  EXPECT_EQ(odd.key_protectors, std::vector<std::string>{"Tpm"});
}

}  // namespace
}  // namespace orvo::diskevents
