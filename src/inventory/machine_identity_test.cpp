/*
 * Table-driven checks of the identity cleaning, from the filler test up to the three resolvers
 * that build on it. Most tests loop over rows of input and expected result, while the revision and
 * serial checks are written out one by one. Missing values are passed as std::nullopt, so the
 * absent and the blank case are both covered. EXPECT_EQ lets a loop go on after a mismatch, so one
 * run reports all failing rows.
 */
#include "inventory/machine_identity.h"

#include <gtest/gtest.h>

namespace orvo::inventory {
namespace {

using O = std::optional<std::string>;

// The false rows mark the edge of the list: "System Serial Numbers" differs from a filler by one
// letter and stays a real value, as do the bare "0" and "-".
TEST(MachineIdentity, Placeholders) {
  const struct {
    std::optional<std::string_view> value;
    bool filler;
  } cases[] = {
      {"To Be Filled By O.E.M.", true},
      {"  default STRING  ", true},
      {"", true},
      {"   ", true},
      {std::nullopt, true},
      {"N/D", true},
      {"O.E.M.", true},
      {"Not Applicable", true},
      {"BASE BOARD SERIAL NUMBER", true},
      {"no dpk", true},
      {"0", false},
      {"-", false},
      {"System Serial Numbers", false},
      {"ASUSTeK COMPUTER INC.", false},
  };
  // The input is streamed into the message because the two booleans alone would not tell which row
  // failed.
  for (const auto& c : cases) {
    EXPECT_EQ(is_placeholder(c.value), c.filler) << c.value.value_or("<missing>");
  }
  EXPECT_EQ(clean_field(" ASUS "), "ASUS");
  EXPECT_EQ(clean_field("Default string"), "N/D");
  // An empty fallback is returned as it is, which resolve_model relies on to tell a missing part
  // from a present one.
  EXPECT_EQ(clean_field("n/a", ""), "");
  EXPECT_EQ(clean_field(std::nullopt, "x"), "x");
}

// Rows run through both routes: the FM label with its case rules, then the brand words. The
// 60-letter row pins the cut at 48 code points, "ROG " plus 44 letters.
TEST(MachineIdentity, SystemSkuLabels) {
  const struct {
    O sku;
    O label;
  } cases[] = {
      {"LENOVO_MT_82XV_BU_idea_FM_IdeaPad Slim 3 15ABR8", "IdeaPad Slim 3 15ABR8"},
      {"LENOVO_MT_20XW_BU_Think_FM_THINKPAD_BU_x", "ThinkPad"},
      {"LENOVO_MT_82XT_BU_idea_FM_LOQ", "Loq"},
      {"LENOVO_MT_82XT_BU_idea_FM_YOGA", "Yoga"},
      {"LENOVO_MT_82JW_BU_idea_FM_LEGION_SLIM_5", "LEGION SLIM 5"},  // has blanks: kept
      {"XX_FM_82XV", "82Xv"},
      {"fm_thinkpad", "thinkpad"},  // not all upper case: kept
      {"SKU_FM_ÉLITE", "Élite"},
      {"FM__SLIM", std::nullopt},               // a label may not start with "_"
      {"FM__IDEAPAD", "FM  IDEAPAD"},           // ... then the brand word decides
      {"ABC_FM_Default string", std::nullopt},  // filler label, no brand word
      {"Progress_Box-01", "Progress Box-01"},   // "rog" inside a word still counts
      {"LENOVO-legion_y540", "legion y540"},
      {"lenovo_ideapad_3", "ideapad 3"},
      {"Acer Nitro AN515-57", "Acer Nitro AN515-57"},
      {"ROG_" + std::string(60, 'A'), "ROG " + std::string(44, 'A')},
      {"LENOVO_", std::nullopt},
      {"SKU0001", std::nullopt},
      {"To Be Filled By O.E.M.", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  // A row expecting std::nullopt passes only if no label at all comes back; an empty string would
  // fail it.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_system_sku(c.sku), c.label) << c.sku.value_or("<missing>");
  }
}

// Covers the order of the sources: direct names, then the SKU label, then maker and BIOS version,
// then "notebook".
TEST(MachineIdentity, ModelResolution) {
  const O filler = "To Be Filled By O.E.M.";
  const O sku = "LENOVO_MT_82XV_BU_idea_FM_IdeaPad Slim 3 15ABR8";
  // The first row fills ModelCandidates by position, so a change in the order of its fields
  // changes what that row tests. The named initialisers must follow the declaration order as well.
  const struct {
    ModelCandidates in;
    std::string model;
  } cases[] = {
      {{filler, "Default string", std::nullopt, "None", "n/a", "F.21", "HP"}, "HP F.21"},
      {{}, "notebook"},
      {{.bios_version = " F.21 "}, "F.21"},
      {{.manufacturer = "HP"}, "HP"},
      {{.bios_version = "N/D", .manufacturer = "Unknown"}, "notebook"},
      {{.model = "  Aspire 5 ", .product = "Nitro"}, "Aspire 5"},
      {{.model = filler, .product = "Nitro AN515-57"}, "Nitro AN515-57"},
      {{.model = filler, .product = filler, .csp_name = "ThinkPad E14"}, "ThinkPad E14"},
      {{.csp_version = "IdeaPad 5 14ALC05"}, "IdeaPad 5 14ALC05"},
      {{.system_sku = sku, .bios_version = "KZCN36WW", .manufacturer = "LENOVO"},
       "IdeaPad Slim 3 15ABR8"},
      {{.product = "82XV", .system_sku = sku}, "82XV"},  // a real name comes before the label
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_model(c.in), c.model);
  }
}

// MT, BI and BS are matched in either case, and the code ends at the next underscore. "MT__123"
// fails because the code needs at least one character before that underscore, and "MT_none"
// because the code found is filler.
TEST(MachineIdentity, BoardCodes) {
  const struct {
    O sku;
    O code;
  } cases[] = {
      {"LENOVO_MT_82XV_BU_idea_FM_IdeaPad Slim 3 15ABR8", "82XV"},
      {"LENOVO_BI_IDEAPAD5", "IDEAPAD5"},
      {"bs_ABC_rest", "ABC"},
      {" MT_20XW ", "20XW"},
      {"XMT_123", std::nullopt},  // MT must start the text or follow "_"
      {"MT__123", std::nullopt},
      {"MT_none", std::nullopt},
      {"Default string", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_board_code(c.sku), c.code) << c.sku.value_or("<missing>");
  }
}

// The whole trimmed text must match, so braces, missing hyphens, a last group of 11 digits or a
// letter past F are refused. The all-zero row is true here: this test is about shape, and
// resolve_serial does the rejecting.
TEST(MachineIdentity, UuidShape) {
  const struct {
    const char* text;
    bool uuid;
  } cases[] = {
      {"4C4C4544-0042-3510-8052-B4C04F565931", true},
      {"4c4c4544-0042-3510-8052-b4c04f565931", true},
      {" 00000000-0000-0000-0000-000000000000 ", true},
      {"4C4C4544-0042-3510-8052-B4C04F56593", false},
      {"4C4C4544004235108052B4C04F565931", false},
      {"{4C4C4544-0042-3510-8052-B4C04F565931}", false},
      {"GC4C4544-0042-3510-8052-B4C04F565931", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looks_like_uuid(c.text), c.uuid) << c.text;
  }
}

TEST(MachineIdentity, RevisionAndSerial) {
  const O sku = "LENOVO_MT_82XV_BU_idea_FM_IdeaPad Slim 3 15ABR8";
  EXPECT_EQ(resolve_revision({"Default string", " 1.0 "}), "1.0");
  // "x.x" is not in the filler list, so it wins over the later "1.0".
  EXPECT_EQ(resolve_revision({"x.x", "1.0"}), "x.x");
  // With both candidates unusable, the board code from the SKU comes before the BIOS version.
  EXPECT_EQ(resolve_revision({"N/D", std::nullopt}, {.system_sku = sku, .bios_version = "F.21"}),
            "82XV");
  // "SKU1" holds no code, so the BIOS version is used, trimmed.
  EXPECT_EQ(resolve_revision({}, {.system_sku = "SKU1", .bios_version = " F.21"}), "F.21");
  EXPECT_EQ(resolve_revision({}), "N/D");

  // The zero UUID is not a listed filler text; it falls to the separate UUID check, and the third
  // candidate is taken.
  EXPECT_EQ(resolve_serial({"default string", "00000000-0000-0000-0000-000000000000", "PF3ABC12"}),
            "PF3ABC12");
  // Zeros alone mark a UUID as empty, so one made of F digits is kept.
  EXPECT_EQ(resolve_serial({"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"}),
            "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");
  EXPECT_EQ(resolve_serial({" System Serial Number ", std::nullopt, " ABC "}), "ABC");
  EXPECT_EQ(resolve_serial({"00000000-0000-0000-0000-000000000000"}), "N/D");
  EXPECT_EQ(resolve_serial({}), "N/D");
}

}  // namespace
}  // namespace orvo::inventory
