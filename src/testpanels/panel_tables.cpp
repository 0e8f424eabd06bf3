/*
 * Looks up texts for the profile tables: chips by a linear scan that returns a pointer into the
 * caller's table, storage labels from the benchmark's profiles.
 */
#include "testpanels/panel_tables.h"

#include "diskevents/volume_benchmark.h"

namespace orvo::testpanels {

std::string storage_profile_label(std::string_view key) {
  return std::string(diskevents::storage_profile(key).label);
}

const ProfileChip* find_chip(std::string_view key, const ProfileChip* first, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (first[i].key == key) return &first[i];
  }
  return nullptr;
}

}  // namespace orvo::testpanels
