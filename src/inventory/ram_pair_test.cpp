/*
 * Checks the mixed-capacity rule through both public overloads, then the banner text built from
 * its result. The typed overload gets the rounding and filtering cases, the JSON overload gets
 * malformed entries, and the banner gets hand-made results that the check itself would not
 * produce.
 */
#include "inventory/ram_pair.h"

#include <gtest/gtest.h>

namespace orvo::inventory {
namespace {

// Sets the capacity alone, since the check reads no other member of a module.
std::vector<RamModule> modules_of(const std::vector<double>& sizes) {
  std::vector<RamModule> out;
  for (double gb : sizes) {
    RamModule m;
    m.capacity_gb = gb;
    out.push_back(m);
  }
  return out;
}

TEST(RamPair, MixedCapacitiesAreFoundAfterRounding) {
  struct Case {
    std::vector<double> sizes;
    std::optional<AsymmetricRamInfo> want;
  };
  // Whole results are compared, so each row also fixes the order of both lists: {8, 16, 8} must
  // give 16, 8, 8 for the modules but 8, 16 for the distinct sizes.
  const Case cases[] = {
      {{16, 8}, AsymmetricRamInfo{"16+8 GB", {8, 16}, 2, {16, 8}}},
      {{8, 16, 8}, AsymmetricRamInfo{"16+8+8 GB", {8, 16}, 3, {16, 8, 8}}},
      // Halves go to the even neighbour: 2.5 reads 2 and 3.5 reads 4.
      {{2.5, 3.5}, AsymmetricRamInfo{"4+2 GB", {2, 4}, 2, {4, 2}}},
      {{2.5, 2.0}, std::nullopt},
      // A stray entry of 0.25 GB or less is not a module; anything above counts as at least 1.
      {{8, 8, 0.2}, std::nullopt},
      {{8, 0.25}, std::nullopt},
      {{8, 0.3}, AsymmetricRamInfo{"8+1 GB", {1, 8}, 2, {8, 1}}},
      {{15.9, 16.1}, std::nullopt},
      {{16}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asymmetric_ram_capacities(modules_of(c.sizes)), c.want)
        << ::testing::PrintToString(c.sizes);
  }
}

TEST(RamPair, ReportObjectsAreReadTolerantly) {
  using common::Json;
  // Of the nine entries two count, 16.0 and the text "8". The 1e308 fails the upper bound and the
  // -16 the lower one; the others yield no number and enter as 0.
  const auto info = asymmetric_ram_capacities(Json::parse(
      R"([{"capacity_gb": 16.0}, {"capacity_gb": "8"}, {"capacity_gb": "lots"}, {"slot": "A"},
          {"capacity_gb": null}, 7, {"capacity_gb": true}, {"capacity_gb": 1e308},
          {"capacity_gb": -16}])"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->sizes_txt, "16+8 GB");
  EXPECT_EQ(info->module_count, 2);
  EXPECT_EQ(common::dump(to_json(*info)),
            R"({"sizes_txt": "16+8 GB", "unique_gb": [8, 16], "module_count": 2, )"
            R"("capacities_gb": [16, 8]})");
  // A lone object is refused even with a valid capacity, because the top level must be an array;
  // the empty array passes that test but has too few modules.
  for (const char* none : {"null", "{}", "[]", R"({"capacity_gb": 16})", "\"16+8\""}) {
    EXPECT_EQ(asymmetric_ram_capacities(Json::parse(none)), std::nullopt) << none;
  }
}

TEST(RamPair, BannerText) {
  EXPECT_EQ(asymmetric_pair_banner_text(std::nullopt), "");
  // The padded text shows that the banner trims the sizes before printing them.
  AsymmetricRamInfo info{" 16+8 GB ", {8, 16}, 2, {16, 8}};
  EXPECT_EQ(asymmetric_pair_banner_text(info),
            "⚠ Capacidades diferentes: 16+8 GB — se travar com os dois e passar 1 a 1, suspeite "
            "do par/IMC (não do módulo sozinho). Não é FAIL automático.");
  // Blank text trims to nothing, so the banner prints a question mark in its place.
  info.sizes_txt = "  ";
  EXPECT_EQ(asymmetric_pair_banner_text(info),
            "⚠ Capacidades diferentes: ? — se travar com os dois e passar 1 a 1, suspeite do "
            "par/IMC (não do módulo sozinho). Não é FAIL automático.");
}

}  // namespace
}  // namespace orvo::inventory
