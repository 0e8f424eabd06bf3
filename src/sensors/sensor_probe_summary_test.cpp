/*
 * Feeds hand-made capture reports to build_summary and checks the fields it derives: names,
 * counts, flags and lists. The first tests vary the identity and the probe data through one small
 * builder, the later ones fill the report directly with failed, malformed or oversized parts. One
 * test also passes its malformed dump, with the finished summary, to format_txt, since both have
 * to cope with the same data.
 */
#include <gtest/gtest.h>

#include "sensors/sensor_probe.h"

namespace orvo::sensors::sensor_probe {
namespace {
using common::Json;

// Leaves the probe member at its default when probe_data is null, so a test can tell "no probe"
// from "a probe that answered with little".
CaptureReport with_identity(const Json& identity, const Json& probe_data = Json()) {
  CaptureReport r;
  r.wmi_dump = {{"identity", identity}};
  if (!probe_data.is_null()) r.app_oem_probe = {{"ok", true}, {"data", probe_data}};
  return r;
}

// The name is the text after "_FM_", trimmed, so the Legion row loses its final blank. Without the
// marker the whole SKU is taken only if it contains a blank: "IDEAPAD_81JN" gives no name. The
// text must also belong to a known family, which is why "ThinkPad X1" gives none.
TEST(CaptureSummary, MarketingNameFromTheSku) {
  const std::pair<Json, std::optional<std::string>> cases[] = {
      {"LENOVO_MT_81JN_BU_idea_FM_IdeaPad 3 15IIL05", "IdeaPad 3 15IIL05"},
      {"LENOVO_MT_82JW_BU_idea_FM_Legion 5 15ACH6H ", "Legion 5 15ACH6H"},
      {"Yoga Slim 7 14ITL05", "Yoga Slim 7 14ITL05"},  // a blank and no "_FM_": the whole SKU
      {"LENOVO_MT_81JN_BU_idea_FM_", std::nullopt},    // nothing after the marker
      {"IDEAPAD_81JN", std::nullopt},                  // no marker and no blank
      {"LENOVO_MT_20XW_BU_Think_FM_ThinkPad X1", std::nullopt},  // not one of the three families
      {"", std::nullopt},
      {nullptr, std::nullopt},
      {42, std::nullopt},
  };
  for (const auto& [sku, name] : cases) {
    const auto s = build_summary(with_identity({{"system_sku", sku}}));
    // The dump of the SKU labels the failing row and works for the null and numeric rows too.
    EXPECT_EQ(s.marketing_name, name) << sku.dump();
  }
}

// Each row leaves a different source to supply the model. " LENOVO " is trimmed and wins over the
// probe's "X", while an empty maker gives way to "Dell Inc.". A placeholder model such as "Default
// string" is passed over, and maker plus BIOS version then make "HP F.21". With nothing usable the
// model is "notebook" and the maker stays empty.
TEST(CaptureSummary, MakerAndModelFromTheIdentityThenTheProbe) {
  const struct {
    Json identity;
    Json probe;
    std::string maker;
    std::string model;
  } cases[] = {
      {{{"manufacturer", " LENOVO "}, {"model", "81JN"}},
       {{"manufacturer", "X"}},
       "LENOVO",
       "81JN"},
      {{{"manufacturer", ""}},
       {{"manufacturer", "Dell Inc."}, {"model", "Latitude 5420"}},
       "Dell Inc.",
       "Latitude 5420"},
      // A placeholder in the identity hides the probe's maker, and is then kept as it came.
      {{{"manufacturer", "To Be Filled By O.E.M."}},
       {{"manufacturer", "LENOVO"}},
       "To Be Filled By O.E.M.",
       "notebook"},
      {{{"model", "System Product Name"}, {"board_product", "PRIME B450M-A II"}},
       Json(),
       "",
       "PRIME B450M-A II"},
      {{{"manufacturer", "HP"}, {"model", "Default string"}, {"bios_version", "F.21"}},
       Json(),
       "HP",
       "HP F.21"},
      {{{"csp_version", "IdeaPad 3 15IIL05"}}, Json(), "", "IdeaPad 3 15IIL05"},
      {{{"system_sku", "LENOVO_MT_82XV_BU_idea_FM_IdeaPad Slim 3 15ABR8"}},
       Json(),
       "",
       "IdeaPad Slim 3 15ABR8"},
      {Json(), Json(), "", "notebook"},
  };
  for (const auto& c : cases) {
    const auto s = build_summary(with_identity(c.identity, c.probe));
    EXPECT_EQ(s.manufacturer, c.maker) << c.identity.dump();
    EXPECT_EQ(s.model, c.model) << c.identity.dump();
  }
}

TEST(CaptureSummary, FailedProbeAndBridgeCountZero) {
  CaptureReport r;
  // The data holds two fans and a source on purpose: the expected 0 can then only come from the
  // false "ok" flag, not from an empty probe.
  r.app_oem_probe = {
      {"ok", false}, {"error", "x"}, {"data", {{"fans", Json::array({1, 2})}, {"source", "ACPI"}}}};
  r.sensor_helper = {{"ok", false}, {"error", "y"}, {"note", HELPER_UNAVAILABLE_NOTE}};
  const auto s = build_summary(r);
  EXPECT_EQ(s.app_oem_fans, 0);
  EXPECT_EQ(s.app_oem_source, std::nullopt);
  EXPECT_FALSE(s.helper_ok);
  EXPECT_EQ(s.helper_fans, 0);
  EXPECT_EQ(s.helper_source, std::nullopt);
}

// A dump from unknown firmware may hold anything where a list or a flag belongs; it reads as
// missing and the text still renders.
TEST(CaptureSummary, WrongTypesInTheDumpCountAsMissing) {
  // Each member breaks its expected shape in another way, and the checks below fix which slips are
  // tolerated (numbers as text) and which make the value absent (text or numbers in place of a
  // flag).
  CaptureReport r;
  r.wmi_dump = Json::parse(R"({
    "identity": [1, 2],
    "win32_fan": {"Name": "Fan"},
    "acpi_thermal": [null, 3, {"stub": "yes"}, {"stub": true}],
    "perf_thermal": "none",
    "wmi_class_names": ["A", 7, null, {"x": 1}, "B"],
    "lenovo_inventory": {"root_wmi_classes": "Lenovo_X", "ec_rpm_available": "true"},
    "battery_temperature": {"present": 1, "instance_count": "3", "error": {"code": 5}},
    "lenovo_battery_information": {"instance_count": 2.9},
    "acer_gaming": {"present": true, "GetGamingFanSpeed": [{"index": "0", "ok": true, "raw": 5},
                    {"index": 1, "ok": true, "raw": "0x10"}, {"index": 2, "ok": true, "raw": "17"},
                    7, {"ok": true}], "GetGamingSysInfo": {"ok": true}},
    "asus_atk": {"present": "no", "dsts": [{"ok": 1}, {"ok": true}]},
    "lenovo_gamezone": {"present": true, "classes": [{"class": 5, "methods": "GetFanSpeed",
                        "calls": [{"method": "GetFanSpeed", "index": 0, "ok": true, "value_s": null},
                                  {"ok": true}]}, "junk"]}
  })");
  r.app_oem_probe = {{"ok", true}, {"data", "not an object"}};
  r.sensor_helper = Json::array();
  const auto s = build_summary(r);
  EXPECT_EQ(s.model, "notebook");
  EXPECT_EQ(s.win32_fan_count, 0);
  // The zone count takes in all four elements, even null and 3, but a stub needs the boolean true:
  // the text "yes" does not count.
  EXPECT_EQ(s.acpi_zone_count, 4);
  EXPECT_EQ(s.acpi_zones_stub, 1);
  EXPECT_EQ(s.perf_thermal_count, 0);
  // The number 7 is turned into text, while null and the object are dropped and the order is kept.
  EXPECT_EQ(s.wmi_interesting_classes, (std::vector<std::string>{"A", "7", "B"}));
  EXPECT_TRUE(s.lenovo_wmi_classes.empty());
  EXPECT_FALSE(s.lenovo_ec_rpm_available);
  EXPECT_FALSE(s.battery_temperature_present);
  // The flag 1 is not a boolean and reads as false, yet the count "3" is accepted as numeric text.
  EXPECT_EQ(s.battery_temperature_count, 3);
  EXPECT_EQ(s.battery_temperature_error, std::nullopt);
  // A fraction is cut, not rounded: 2.9 gives 2.
  EXPECT_EQ(s.lenovo_battery_rows, 2);
  EXPECT_TRUE(s.acer_present);
  // Only index 2, whose raw value is the text "17", counts as having data; the number 5 and the
  // text "0x10" do not.
  EXPECT_EQ(s.acer_fan_indices_with_data, (std::vector<std::int64_t>{2}));
  EXPECT_FALSE(s.asus_present);
  EXPECT_EQ(s.asus_dsts_hits, 1);
  // The numeric class 5 becomes text. The first call has an index and gets "[0]"; the second has
  // neither method nor index, so only "5." is left.
  EXPECT_EQ(s.lenovo_method_hits, (std::vector<std::string>{"5.GetFanSpeed[0]", "5."}));

  r.summary = s;
  const std::string text = format_txt(r);
  EXPECT_NE(text.find("=== Acer GetGamingFanSpeed (raw) ===\n  idx=0 ok=True raw=N/D"),
            std::string::npos)
      << text;
  // A method list given as plain text is printed as it stands, and a null value and an absent one
  // both show as N/D.
  EXPECT_NE(text.find("  class=5 methods=GetFanSpeed\n    GetFanSpeed[0] = N/D\n     = N/D\n"),
            std::string::npos)
      << text;

  // A count past any integer is no count.
  r.wmi_dump["lenovo_battery_information"]["instance_count"] = 1e300;
  // Converting a double this large to a 64-bit integer is undefined in C++, so the range matters
  // before the cut to a whole number.
  EXPECT_EQ(build_summary(r).lenovo_battery_rows, 0);
}

// The inputs exceed both limits, 25 calls against 20 and 45 classes against 40. Checking the last
// element as well as the size shows that the first entries are kept, in order.
TEST(CaptureSummary, ListsAreCut) {
  Json calls = Json::array();
  for (int i = 0; i < 25; ++i) calls.push_back({{"method", "M" + std::to_string(i)}, {"ok", true}});
  Json classes = Json::array();
  for (int i = 0; i < 45; ++i) classes.push_back("Lenovo_" + std::to_string(i));
  CaptureReport r;
  // The additional braces around the class make a list holding one object, the shape build_summary
  // walks through. The calls carry no index, so the hits have no bracketed suffix.
  r.wmi_dump = {{"lenovo_gamezone", {{"classes", {{{"class", "C"}, {"calls", calls}}}}}},
                {"lenovo_inventory", {{"root_wmi_classes", classes}}}};
  const auto s = build_summary(r);
  ASSERT_EQ(s.lenovo_method_hits.size(), 20u);
  EXPECT_EQ(s.lenovo_method_hits.back(), "C.M19");
  ASSERT_EQ(s.lenovo_wmi_classes.size(), 40u);
  EXPECT_EQ(s.lenovo_wmi_classes.back(), "Lenovo_39");
}

}  // namespace
}  // namespace orvo::sensors::sensor_probe
