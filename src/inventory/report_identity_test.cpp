/*
 * Checks how an identity is put together from board fields and host facts, and how it passes
 * through JSON. Most cases use a fixed host and a sample desktop board, changed one situation at a
 * time, so their results do not depend on the machine that runs them. Two tests call the overloads
 * that query the running system; on Linux one of them compares the host facts with the output of
 * hostname and uname. The Windows version text is tested from plain numbers and so runs on either
 * platform.
 */
#include "inventory/report_identity.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "platform/powershell.h"
#include "platform/process.h"

namespace orvo::inventory {
namespace {

// A board whose own fields are usable while both system fields hold filler text, so the model has
// to come from the product.
BoardIdentityFields desktop_board() {
  BoardIdentityFields b;
  b.manufacturer = "ASUSTeK COMPUTER INC.";
  b.product = "PRIME B450M-A";
  b.version = "Rev X.0x";
  b.serial = "MB-1234567890";
  b.bios_vendor = "American Megatrends Inc.";
  b.bios_version = "3211";
  b.bios_date = "2021-08-10";
  b.system_model = "System Product Name";
  b.system_manufacturer = "System manufacturer";
  return b;
}

// Fixed facts let the tests compare whole identities without asking the system.
const HostFacts kHost{"BANCADA-01", "Windows-11-10.0.22631-SP0"};

TEST(ReportIdentity, DesktopBoardWithFillerSystemFields) {
  const auto id = build_report_identity(desktop_board(), kHost);
  // Comparing the dumped text fixes the key order as well as the values.
  EXPECT_EQ(
      common::dump(to_json(id)),
      R"j({"hostname": "BANCADA-01", "manufacturer": "ASUSTeK COMPUTER INC.", )j"
      R"j("model": "PRIME B450M-A", "product": "PRIME B450M-A", "serial": "MB-1234567890", )j"
      R"j("serial_label": "Serial", "board_revision": "Rev X.0x", "bios": "3211 (2021-08-10)", )j"
      R"j("bios_vendor": "American Megatrends Inc.", "bios_version": "3211", )j"
      R"j("bios_date": "2021-08-10", "os": "Windows-11-10.0.22631-SP0"})j");
  // The round trip would catch a key spelled differently in the writer and the reader.
  EXPECT_EQ(report_identity_from_json(to_json(id)), id);
}

TEST(ReportIdentity, FieldRules) {
  // Each call starts from a fresh desktop board, so changes made for one case do not carry over to
  // the next.
  const auto edit = [](auto change) {
    BoardIdentityFields b = desktop_board();
    change(b);
    return build_report_identity(b, kHost);
  };
  // The reverse of the desktop: the board maker is filler, so the system maker is used with its
  // outer spaces removed, and a usable system model wins over the product. A serial in UUID form
  // changes the label.
  const auto laptop = edit([](auto& b) {
    b.manufacturer = "To Be Filled By O.E.M.";
    b.system_manufacturer = " Dell Inc. ";
    b.system_model = "Latitude 5420";
    b.product = "0K4JYC";
    b.serial = "4C4C4544-0042-3510-8052-B4C04F565931";
    b.version = "N/D";
    b.bios_vendor = "Default string";
  });
  EXPECT_EQ(laptop.manufacturer, "Dell Inc.");
  EXPECT_EQ(laptop.model, "Latitude 5420");
  EXPECT_EQ(laptop.product, "0K4JYC");
  EXPECT_EQ(laptop.serial_label, "UUID");
  EXPECT_EQ(laptop.board_revision, "");
  EXPECT_EQ(laptop.bios_vendor, "");

  // The fallback also runs the other way: a missing product takes the model.
  const auto no_product = edit([](auto& b) {
    b.product = "N/D";
    b.system_model = "Aspire 5";
  });
  EXPECT_EQ(no_product.model, "Aspire 5");
  EXPECT_EQ(no_product.product, "Aspire 5");

  // Each row gives the raw version and date, then the expected combined text and the two separate
  // fields. An unknown version reads "N/D" in its own field but is left out of the combined text
  // when a date exists.
  const struct {
    const char* version;
    const char* date;
    const char* bios;
    const char* bios_version;
    const char* bios_date;
  } bios_cases[] = {
      {"N/D", "2023-01-05", "2023-01-05", "N/D", "2023-01-05"},
      {"1.14.0", "", "1.14.0", "1.14.0", ""},
      {"1.14.0", "N/D", "1.14.0", "1.14.0", ""},
      {"1.14.0", "2023-01-05", "1.14.0 (2023-01-05)", "1.14.0", "2023-01-05"},
      {"Default string", "None", "N/D", "N/D", ""},  // neither: like any unknown field
  };
  for (const auto& c : bios_cases) {
    const auto id = edit([&](auto& b) {
      b.bios_version = c.version;
      b.bios_date = c.date;
    });
    EXPECT_EQ(id.bios, c.bios) << c.version << " / " << c.date;
    EXPECT_EQ(id.bios_version, c.bios_version);
    EXPECT_EQ(id.bios_date, c.bios_date);
  }
}

TEST(ReportIdentity, NothingKnownGivesTheDefaults) {
  // An empty host name and an absent operating-system text must lead to the same "N/D".
  const auto id = build_report_identity(BoardIdentityFields{}, HostFacts{"", std::nullopt});
  EXPECT_EQ(id, ReportIdentity{});
  EXPECT_EQ(common::dump(to_json(id)),
            R"({"hostname": "N/D", "manufacturer": "N/D", "model": "N/D", "product": "N/D", )"
            R"("serial": "N/D", "serial_label": "Serial", "board_revision": "", "bios": "N/D", )"
            R"("bios_vendor": "", "bios_version": "N/D", "bios_date": "", "os": "N/D"})");
  // A number and a null in text fields must be ignored without disturbing the valid "os" beside
  // them.
  const auto bad = common::parse_json(R"({"hostname": 5, "model": null, "os": "Linux-x"})");
  ASSERT_TRUE(bad);
  ReportIdentity want;
  want.os = "Linux-x";
  EXPECT_EQ(report_identity_from_json(*bad), want);
}

std::string run_text(const std::vector<std::string>& argv) {
  const auto r = platform::run_process(argv);
  // A failed command is recorded as a test failure but does not end the helper, which still has to
  // return a string.
  EXPECT_TRUE(r.ok()) << argv[0] << ": " << r.error;
  return common::trim(r.out);
}

// Any record with the board's field names is accepted as it is, and the host facts come from the
// running system: the same answers the system's own tools give.
TEST(ReportIdentity, AsksTheRunningSystem) {
  // The extra chassis member shows that the BoardRecord concept asks only for the nine fields it
  // names and accepts records with more.
  struct Board {
    std::string manufacturer = "LENOVO", product = "LNVNB161216", version = "SDK0T76463 WIN",
                serial = "PF3ABC12", bios_vendor = "LENOVO", bios_version = "KZCN36WW",
                bios_date = "2023-06-01", system_model = "IdeaPad Slim 3 15ABR8",
                system_manufacturer = "LENOVO", chassis = "10";
  };
  const auto id = build_report_identity(Board{});
  EXPECT_EQ(id.model, "IdeaPad Slim 3 15ABR8");
  EXPECT_EQ(id.product, "LNVNB161216");
  EXPECT_EQ(id.bios, "KZCN36WW (2023-06-01)");
  // The board checks above run on both platforms; only the comparison with the Linux tools is
  // skipped.
  if (platform::kIsWindows) {
    GTEST_SKIP() << "the host facts are compared with what hostname and uname print on Linux";
  }
  EXPECT_EQ(id.hostname, run_text({"hostname"}));
  // uname separates its three answers with spaces where the identity uses hyphens: "Linux
  // 6.1.0-18-amd64 x86_64" becomes "Linux-6.1.0-18-amd64-x86_64".
  EXPECT_EQ(id.os, common::replace_all(run_text({"uname", "-s", "-r", "-m"}), " ", "-"));
  EXPECT_TRUE(id.os.starts_with("Linux-"));
}

TEST(ReportIdentity, BoardAsJsonObject) {
  const auto j = common::parse_json(
      R"({"manufacturer": "Acer", "product": 12, "system_model": "Nitro AN515-57", "serial": "NHQ"})");
  ASSERT_TRUE(j);
  const auto id = build_report_identity(*j);
  EXPECT_EQ(id.manufacturer, "Acer");
  EXPECT_EQ(id.model, "Nitro AN515-57");
  EXPECT_EQ(id.product, "Nitro AN515-57");  // a product that is not text counts as missing
  EXPECT_EQ(id.serial, "NHQ");
  // This overload asks the real system, so the host name can only be checked for not being empty.
  EXPECT_NE(id.hostname, "");
  // A JSON value that is not an object has no readable keys, so the board fields end up unknown
  // without an error.
  const auto none = build_report_identity(common::Json("not a board"));
  EXPECT_EQ(none.manufacturer, "N/D");
  EXPECT_EQ(none.model, "N/D");
  EXPECT_EQ(none.bios, "N/D");
}

TEST(ReportIdentity, WindowsVersionText) {
  const struct {
    unsigned long major, minor, build;
    unsigned sp;
    const char* text;
  } cases[] = {
      {10, 0, 22631, 0, "Windows-11-10.0.22631-SP0"},
      {10, 0, 22000, 0, "Windows-11-10.0.22000-SP0"},
      {10, 0, 21999, 0, "Windows-10-10.0.21999-SP0"},
      {10, 0, 19045, 0, "Windows-10-10.0.19045-SP0"},
      {6, 1, 7601, 1, "Windows-6.1-6.1.7601-SP1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_os_text(c.major, c.minor, c.build, c.sp), c.text);
  }
}

}  // namespace
}  // namespace orvo::inventory
