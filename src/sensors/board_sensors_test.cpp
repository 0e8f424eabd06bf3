/*
 * Feeds hand-built sensor rows to the board classifiers and list builders and compares the results
 * with literal tables, so no hardware is read. Rows come from row(), get a number from
 * with_value() or a helper inside the test, and go straight into the function under test. The
 * first tests pin the yes/no classifiers and their word patterns; the later ones pin the label,
 * temperature, power and fan lists, where order, fallback names and size limits count as much as
 * the numbers. Each test builds its own rows, so the tests share no state and can run in any
 * order.
 */
#include "sensors/board_sensors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::sensors {
namespace {

// hardware, name, then the kind as hardware_type (Windows sources) and/or type; rows made from
// Linux hwmon chips carry no kind at all.
SensorRow row(const char* hardware, const char* name, const char* hardware_type = nullptr,
              const char* type = nullptr) {
  // A null argument leaves its member unset, which is not the same as an empty string. The null
  // checks are also needed because a std::string must not be built from a null pointer.
  SensorRow r;
  if (hardware) r.hardware = hardware;
  if (name) r.name = name;
  if (hardware_type) r.hardware_type = hardware_type;
  if (type) r.type = type;
  return r;
}

// Takes the row by value, so the caller's row stays as it was. It fills value alone;
// temperature_c, rpm and volts stay unset, which lets a test see which member a function reads.
SensorRow with_value(SensorRow r, double v) {
  r.value = v;
  return r;
}

TEST(BoardSensors, LaptopDetection) {
  const struct {
    const char *chassis, *product, *system;
    bool laptop;
  } cases[] = {
      {"9, 3", "", "", true},  // one laptop code in the list
      {"3", "B550M DS3H", "System Product Name", false},
      {"", "ROG Strix G15", "", true},  // name hints
      {"3; 10", "", "", true},          // ";" separates like ","
      {" 31 ", "", "", true},
      {"310", "", "", false},       // codes are whole pieces
      {"", "ROG", "", true},        // "rog " meets the joining blank
      {"", "Progress", "", false},  // no blank after "rog"
      {"", "", "HP EliteBook 840 G8", true},
      {"", "", "DELL LATITUDE 5420", true},  // compared in lower case
      {"", "PRIME B450M-A", "OptiPlex 7010", false},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists each
    // failing row. The three texts are printed because the table rows have no name of their own.
    EXPECT_EQ(looks_like_notebook(c.chassis, c.product, c.system), c.laptop)
        << c.chassis << " | " << c.product << " | " << c.system;
  }
  // With the default empty texts there is neither a chassis code nor a name hint, so an unknown
  // machine counts as a desktop.
  EXPECT_FALSE(looks_like_notebook());
}

// The flags are independent answers, so a row may carry several or contradict a simple reading.
// "CMOS Battery" on a Cpu row gives "x.vm..": excluded as compute, yet still a voltage by its
// name. A caller that wants board data must therefore ask about exclusion as well as about the
// class.
TEST(BoardSensors, ClassifierTable) {
  // Flags in order: x excluded compute, c board controller, v board voltage, m CMOS voltage,
  // t board temperature, f fan-like; "." where the answer is no.
  const struct {
    SensorRow r;
    // Six characters, one per classifier. For example ".cv.tf" reads: not excluded, board
    // controller, board voltage, no CMOS voltage, board temperature, fan-like. A new classifier
    // needs a new place here, in each row and in the string built below.
    const char* flags;
  } cases[] = {
      {row("Nuvoton NCT6798D", "Nuvoton NCT6798D", nullptr, "SuperIO"), ".cv.tf"},
      {row("nct6775", "CPU Fan"), "..v.tf"},
      {row("nct6775", "Vcore", "SuperIO"), ".c..tf"},
      {row("nct6775", "+12V", "SuperIO"), ".cv.tf"},
      {row("nct6775", "in0"), "..v.t."},
      {row("nct6798", "CPU", "SuperIO"), ".cv..f"},
      {row("nct6798", "CPU Socket", "SuperIO"), ".cv..f"},
      {row("nct6798", "System", "SuperIO"), ".cv.tf"},
      {row("nct6798", "VRM MOS", "SuperIO"), ".cv.tf"},
      {row("nct6798", "CPU VDDCR SoC (SVI2 TFN)", "Motherboard"), ".c...f"},
      {row("k10temp", "Tctl", "Cpu"), "x....."},
      {row("AMD Ryzen 7 5800X", "Package", "Cpu"), "x....."},
      {row("AMD Ryzen 7 5800X", "CMOS Battery", "Cpu"), "x.vm.."},
      {row("AMD Ryzen 7 5800X", "VIN4", "Cpu"), "x.v..."},
      {row("NVIDIA GeForce RTX 3060", "GPU Core", "GpuNvidia"), "x....."},
      {row("NVIDIA GeForce RTX 3060", "GPU Fan", "GpuNvidia"), "x....f"},
      {row("Intel UHD Graphics 630", "Graphics", "GpuIntel"), "x....."},
      {row("NVIDIA GeForce MX450", "Temperature", "DiscreteGpu"), "x....."},
      {row("Adreno 690", "Temperature", "IntegratedGpu"), "......"},
      {row("it87", "VBat"), "..vm.."},  // "it87" is no chip name
      {row("it8728", "it8728"), ".cv.t."},
      {row("ITE IT8689E", "ITE IT8689E"), ".cv.t."},
      {row("acpitz", "temp1"), "....t."},
      {row("acpitz", "acpitz"), "......"},  // not "acpi"
      {row("ACPI Thermal Zone", "ACPI"), ".cv.t."},
      {row("Embedded Controller", "EC_Fan1"), ".cv.t."},  // "EC" by look-around; no word "fan"
      {row("Dell", "Spectre"), "......"},
      {row("Laptop", "Radeon ACPI"), "......"},
      {row("Lenovo", "Fan", nullptr, "Embedded_Controller"), ".cv.tf"},
      {row("Board", "Temp", " Super IO "), ".cv.tf"},
      {row("nct6798", "Chassis Cooler"), "..v.tf"},
      {row("Acer", "Ventilador 1"), ".....f"},
      {row("nct6798", "PWM2"), "..v.t."},  // no word end after PWM
      {row("nct6798", "3VSB"), "..v.t."},
      {row("Intel Core i5", "AVCC"), "..v..."},
      {row("Dell", "RTC Battery"), "..vm.."},
      {row("nvme", "Composite"), "......"},
      {row("coretemp", "Core 0"), "......"},
      {row("asus", "Motherboard"), ".cv.t."},
      {row("WD Blue SN570", "Temperature", "Storage"), "x....."},
  };
  for (const auto& c : cases) {
    // The braces list single characters, so this builds a six-letter string. Their order has to
    // match the order of the flags; swapping two calls would compare the wrong answers without a
    // compile error.
    const std::string got = {
        is_excluded_compute(c.r) ? 'x' : '.',  is_board_controller(c.r) ? 'c' : '.',
        is_board_voltage(c.r) ? 'v' : '.',     is_cmos_voltage(c.r) ? 'm' : '.',
        is_board_temperature(c.r) ? 't' : '.', is_fan_like(c.r) ? 'f' : '.'};
    EXPECT_EQ(got, c.flags) << c.r.hardware.value_or("") << " / " << c.r.name.value_or("");
  }
  // A row with nothing in it is no board data.
  EXPECT_FALSE(is_board_controller({}) || is_board_voltage({}) || is_board_temperature({}) ||
               is_fan_like({}) || is_excluded_compute({}));
}

// Every word form each pattern knows, seen through the classifier that uses it, with near misses
// that must not count.
TEST(BoardSensors, PatternWordForms) {
  // The hardware is left unset so that a match can come from the name alone. None of these helpers
  // captures anything, which is what lets them convert to the plain function pointer in the table
  // below.
  const auto chip_by_name = [](const char* name) {
    return is_board_controller(row(nullptr, name));
  };
  // "Laptop" is no board chip and the row has no kind, so the name must earn the voltage class by
  // itself.
  const auto rail_by_name = [](const char* name) { return is_board_voltage(row("Laptop", name)); };
  // Inverted on purpose: a SuperIO row passes as a board voltage unless its name looks like a CPU
  // or GPU core voltage. A "yes" here means the name was turned away, so "Vcore" is in the yes
  // list and "VcoreX" in the no list.
  const auto core_voltage = [](const char* name) {
    return !is_board_voltage(row("Chip", name, "SuperIO"));
  };
  const auto board_temp_by_name = [](const char* name) {
    return is_board_temperature(row("Laptop", name));
  };
  // Inverted like core_voltage: the SuperIO kind would admit the row, and a CPU word in the name
  // keeps it out. "CPU VRM" sits in the no list because the regulator belongs to the board
  // although the name says CPU.
  const auto cpu_temp_on_board = [](const char* name) {
    return !is_board_temperature(row("Chip", name, "SuperIO"));
  };
  const auto fan = [](const char* name) { return is_fan_like(row("Laptop", name)); };
  const auto cmos = [](const char* name) { return is_cmos_voltage(row("Laptop", name)); };
  const struct {
    bool (*classify)(const char*);
    std::vector<const char*> yes, no;
  } cases[] = {
      {chip_by_name,
       {"ITE", "it8686", "nct6775", "Nuvoton", "Fintek", "F71889", "Super I/O", "SuperIO",
        "super io", "Embedded Controller", "EmbeddedController", "EC", "EC_Fan1", "ACPI", "LPC",
        "SMBus", "Motherboard", "Mainboard"},
       {"it87", "IT8",
        "IT8728F",  // a letter right after the digits ends no word
        "NCT6798D", "IT8728F", "NCT6798D", "F718", "F71889A", "Spectre", "Tec", "acpitz",
        "Radeon ACPI", "GeForce SMBus", "RTX EC", "GTX EC", "UHD Graphics EC", "MotherboardX"}},
      {rail_by_name,
       {"+12V", "+5V", "+3.3V", "+33V", "3VSB", "5VSB", "12V", "5V", "3.3V", "VIN", "VIN4", "AVCC",
        "VTT", "CPU VTT"},
       {"VINx", "Vdd", "AVCC3", "VTTDDR", "+3V"}},
      {core_voltage,
       {"VID", "CPU VID", "SVI2 TFN", "Core #0", "Core#1", "SoC (SVI2)", "Vcore", "GPU Core",
        "GPUCore", "Graphics"},
       {"VIDEO", "Core 0", "SoC", "VcoreX", "GPU Memory"}},
      {board_temp_by_name,
       {"System", "Ambient", "Motherboard", "Mainboard", "PCH", "Chipset", "VR", "VRM MOS", "DIMM",
        "SODIMM", "AUC", "T_Sensor", "TSensor", "Temp 3", "Temp3", "Thermal"},
       {"Temperature", "Systems", "VRAM", "Temp"}},
      {cpu_temp_on_board,
       {"CPU", "Tctl", "Tdie", "Package", "CCD", "Core", "CPU Socket"},
       {"CCD1", "CPU VRM", "Cores", "Temp 1"}},
      {fan,
       {"Fan", "CPU Fan", "Cool", "Cooler", "PWM", "PWM 1", "Ventilador", "Ventil"},
       {"Fan1", "Fans", "Cooling", "PWM2", "Ventoinha"}},
      {cmos, {"CMOS", "VBAT", "VBattery", "RTC", "CMOS Battery"}, {"VBATT", "RTC1", "CMOS1"}},
  };
  // Counts from 1 in table order, so a failure in "group 3" points at core_voltage and "group 5"
  // at cpu_temp_on_board.
  int group = 0;
  for (const auto& c : cases) {
    ++group;
    for (const char* name : c.yes)
      EXPECT_TRUE(c.classify(name)) << "group " << group << ": " << name;
    for (const char* name : c.no)
      EXPECT_FALSE(c.classify(name)) << "group " << group << ": " << name;
  }
}

TEST(BoardSensors, SuperIoLabel) {
  // The first three entries must be passed over: a GPU kind, a board kind spoiled by a GPU-like
  // name, and a CPU. The fourth qualifies by its kind, and its label is the name with outer blanks
  // trimmed, not the path in hardware.
  const std::vector<SensorRow> hardware = {
      row("NVIDIA GeForce RTX 3060", "NVIDIA GeForce RTX 3060", "GpuNvidia"),
      row("Radeon EC", "Radeon EC", "EmbeddedController"),  // board kind, GPU-like name
      row("AMD Ryzen 7 5800X", "AMD Ryzen 7 5800X", "Cpu"),
      row("/lpc/nct6798d", "  Nuvoton NCT6798D ", nullptr, "SuperIO"),
  };
  // Here the label comes from the hardware text instead of the name. The GeForce row is refused
  // despite its board kind, and the blank hardware of the third row cannot serve as a label.
  const std::vector<SensorRow> sensors = {
      row("k10temp", "Tctl", "Cpu"),
      row("GeForce EC", "Fan", "EmbeddedController"),
      row("  ", "Fan"),
      row("ASUS Board Sensors", "Fan 1", "EmbeddedController"),  // by kind, not by name
      row("nct6775", "SYSTIN"),
  };
  EXPECT_EQ(pick_superio_label(hardware, sensors), "Nuvoton NCT6798D");
  // With no hardware list the search falls through to the sensor rows and stops at the fourth, the
  // first usable one.
  EXPECT_EQ(pick_superio_label({}, sensors), "ASUS Board Sensors");
  // Skipping four rows leaves just the nct6775 row, which has no kind and so has to be recognised
  // by its hardware text.
  EXPECT_EQ(pick_superio_label({}, std::span(sensors).subspan(4)), "nct6775");
  // Both lists are cut to their unusable first three rows; the answer is then an absent label, not
  // an empty string.
  EXPECT_EQ(pick_superio_label(std::span(hardware).first(3), std::span(sensors).first(3)),
            std::nullopt);
}

TEST(BoardSensors, ReadingValueTakesTheFirstPresentMember) {
  SensorRow r;
  r.temperature_c = 40;
  EXPECT_EQ(reading_value(r, {&SensorRow::value, &SensorRow::temperature_c}), 40.0);
  r.value = 0.0;  // present, so it wins although it is zero
  EXPECT_EQ(reading_value(r, {&SensorRow::value, &SensorRow::temperature_c}), 0.0);
  EXPECT_EQ(reading_value(r, {&SensorRow::rpm, &SensorRow::volts}), std::nullopt);
}

// Flattens rows to "hardware/name" so that content and order can be compared in one go. "-" marks
// an unset member, which keeps it apart from an empty string.
std::vector<std::string> names_of(const std::vector<SensorRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.hardware.value_or("-") + "/" + r.name.value_or("-"));
  return out;
}

TEST(BoardSensors, SystemTemperaturesAreDeduplicatedRangedAndSorted) {
  // Carries its reading in temperature_c and leaves value unset, as a check that the summary fills
  // in the missing one.
  SensorRow nvme = row("nvme", "Composite");
  nvme.temperature_c = 38;
  const std::vector<SensorRow> rows = {
      with_value(row("acpitz", "temp1"), 45),
      with_value(row("ACPITZ", "TEMP1"), 50),  // same pair in another case
      nvme,
      with_value(row("Sensor", "Hot"), 127),
      with_value(row("Sensor", "Cold"), 2),
      with_value(row("amdgpu", "junction", "GpuAmd"), 60),
      with_value(row("NVIDIA GeForce RTX 3060", "GPU Hot Spot"), 70),
      with_value(row(nullptr, nullptr), 33),
  };
  // Eight rows go in: the repeated pair and the readings 127 and 2 drop out, leaving five, and the
  // CPU package value makes six. The GPU value 65 is not added, because the junction and hot spot
  // rows already cover the GPU.
  const auto out = summarize_system_temperatures(rows, {.cpu_temp = 71, .gpu_temp = 65});
  EXPECT_EQ(names_of(out), (std::vector<std::string>{
                               "CPU/CPU / SoC (pacote)", "NVIDIA GeForce RTX 3060/GPU Hot Spot",
                               "amdgpu/junction", "-/-", "acpitz/temp1", "nvme/Composite"}));
  // An added package row carries its number in both value and temperature_c, plus a kind and the
  // fallback mark, so readers of either member see it and can tell it from a measured row.
  EXPECT_EQ(out[0].value, 71.0);
  EXPECT_EQ(out[0].temperature_c, 71.0);
  EXPECT_EQ(out[0].hardware_type, "Cpu");
  EXPECT_EQ(out[0].fallback, true);
  EXPECT_EQ(out[4].value, 45.0);
  EXPECT_EQ(out[5].value, 38.0);  // copied from temperature_c
  EXPECT_EQ(out[5].temperature_c, 38.0);
  EXPECT_FALSE(out[5].fallback);
}

TEST(BoardSensors, PackageFallbacksOnlyWhenNoRowCoversThem) {
  // The CPU-looking repeat is dropped as a duplicate but still counts as covering the CPU.
  const std::vector<SensorRow> rows = {with_value(row("X", "Temp"), 40),
                                       with_value(row("x", "temp", "Cpu"), 41)};
  // The CPU value 70 adds nothing, since coverage is judged before duplicates are dropped. The GPU
  // value has no covering row and is added under the given gpu_name, ahead of the plain "X" row.
  auto out = summarize_system_temperatures(
      rows, {.cpu_temp = 70, .gpu_temp = 130, .gpu_name = "Radeon RX 6600"});
  EXPECT_EQ(names_of(out), (std::vector<std::string>{"Radeon RX 6600/GPU (pacote)", "X/Temp"}));
  EXPECT_EQ(out[0].value, 130.0);  // package values skip the range test
  EXPECT_EQ(out[0].hardware_type, "Gpu");
  EXPECT_TRUE(summarize_system_temperatures({}).empty());
}

TEST(BoardSensors, SystemTemperaturesStopAtFortyEight) {
  std::vector<SensorRow> rows;
  for (int i = 0; i < 60; ++i) {
    // The names run from T100 to T159, all distinct so none is dropped as a repeat, and equally
    // long so text order equals number order. The 48th is therefore T147.
    rows.push_back(with_value(row("Zone", ("T" + std::to_string(100 + i)).c_str()), 40));
  }
  const auto out = summarize_system_temperatures(rows);
  // ASSERT stops the test on a wrong size, since back() on an empty vector is undefined.
  ASSERT_EQ(out.size(), 48u);
  EXPECT_EQ(out.back().name, "T147");
}

TEST(BoardSensors, NotebookEnergyRows) {
  // Sets rpm and value separately, because a duty reading may arrive in either one and the test
  // has to show which of them wins.
  const auto fan = [](const char* hw, const char* name, const char* unit, std::optional<double> rpm,
                      std::optional<double> value) {
    SensorRow r = row(hw, name);
    r.unit = unit;
    r.rpm = rpm;
    r.value = value;
    return r;
  };
  // Separates volts from value for the same reason: volts is read first and value is the
  // substitute when volts is unset.
  const auto rail = [](const char* hw, const char* name, std::optional<double> volts,
                       std::optional<double> value, const char* kind = nullptr) {
    SensorRow r = row(hw, name, kind);
    r.volts = volts;
    r.value = value;
    return r;
  };
  const std::vector<SensorRow> fans = {
      fan("Dell", "CPU Fan", "%", 45, std::nullopt),
      fan("Dell", "Fan 2", " pct ", std::nullopt, 30),
      fan("Dell", "GPU Fan", "RPM", 2000, std::nullopt),  // not a duty reading
      fan("HP", "PWM1", "PWM", 50, 99),                   // rpm before value
      fan(nullptr, nullptr, "%", 10, std::nullopt),
      fan("Embedded controller of a very long laptop name", "Ventoinha do processador principal",
          "%", 20, std::nullopt),
      fan("Dell", "Fan 3", "%", std::nullopt, std::nullopt),  // no number
  };
  // Two of these five rails survive. "+5V" is left out because its volts member is present and 0,
  // so the 5.0 in value is not consulted.
  const std::vector<SensorRow> volts = {
      rail("nct6775", "+12V", 12.1, std::nullopt),
      rail(nullptr, "VBAT", std::nullopt, 3.2),
      rail("nct6775", "Vcore", 1.2, std::nullopt),  // CPU core voltage
      rail("nct6775", "+5V", 0.0, 5.0),             // volts present and 0
      rail("AMD Ryzen 7", "Package", 1.1, std::nullopt, "Cpu"),
  };
  // A GPU power of 0.0 yields no row, whereas on_ac_power = false does yield one with value 0.0:
  // being on battery is a known state, an unset option is not.
  const auto out = notebook_energy_rows({.cpu_power_w = 15.5,
                                         .gpu_power_w = 0.0,
                                         .battery_percent = 80,
                                         .on_ac_power = false,
                                         .fan_rows = fans,
                                         .voltages = volts});
  // Ten rows in output order: package power, AC, battery, five fans, two rails. " PWM" is appended
  // unless the name already holds it, so "PWM1" stays as it is. Missing texts become "Fan" and
  // "EC", and the long hardware name is cut to 40 characters.
  const struct {
    const char* name;
    double value;
    const char* unit;
    const char* hardware;
    bool volts;
  } want[] = {
      {"CPU (pacote)", 15.5, "W", "Sensor / RAPL", false},
      {"Fonte AC", 0.0, "AC", "Windows", false},
      {"Bateria", 80, "%", "Windows", false},
      {"CPU Fan PWM", 45, "%", "Dell", false},
      {"Fan 2 PWM", 30, "%", "Dell", false},
      {"PWM1", 50, "%", "HP", false},
      {"Fan PWM", 10, "%", "EC", false},
      {"Ventoinha do processador principal PWM", 20, "%",
       "Embedded controller of a very long lapto", false},
      {"+12V", 12.1, "V", "nct6775", true},
      {"VBAT", 3.2, "V", "EC", true},
  };
  // Must stop the test on a mismatch, because the loop runs to out.size() and would index past the
  // end of want.
  ASSERT_EQ(out.size(), std::size(want));
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(out[i].name, want[i].name);
    EXPECT_EQ(out[i].value, want[i].value);
    EXPECT_EQ(out[i].unit, want[i].unit);
    EXPECT_EQ(out[i].hardware, want[i].hardware);
    // volts is filled for rails alone; on the power, AC, battery and fan rows it must stay unset
    // so they are not taken for voltages.
    EXPECT_EQ(out[i].volts, want[i].volts ? std::optional(want[i].value) : std::nullopt);
  }
  // Without a CPU power the GPU row comes first, so index 1 is the AC row, and mains power reads
  // as 1.0.
  EXPECT_EQ(notebook_energy_rows({.gpu_power_w = 40.0, .on_ac_power = true})[1].value, 1.0);
}

TEST(BoardSensors, EnergyRowsStopAtTwentyFour) {
  std::vector<SensorRow> volts;
  for (int i = 0; i < 30; ++i) {
    SensorRow r = row("nct6798", ("VIN" + std::to_string(i)).c_str());
    // Starts at 1.0 because a rail reading 0 would be left out and shift the count.
    r.volts = 1.0 + i;
    volts.push_back(r);
  }
  const auto out = notebook_energy_rows({.battery_percent = 50, .voltages = volts});
  ASSERT_EQ(out.size(), 24u);
  EXPECT_EQ(out.front().name, "Bateria");
  // The battery row takes one of the 24 places, leaving 23 for the rails, VIN0 to VIN22.
  EXPECT_EQ(out.back().name, "VIN22");
}

TEST(BoardSensors, FanControlsMergeAfterFans) {
  // A null unit leaves the member unset, which is how the test sees the default unit being
  // supplied.
  const auto reading = [](SensorRow r, const char* unit, double v) {
    if (unit) r.unit = unit;
    r.value = v;
    return r;
  };
  const std::vector<SensorRow> fans = {
      reading(row("nct6798", "CPU Fan"), nullptr, 1200),
      reading(row("EC", "Fan 1"), "RPM", 3000),
      reading(row("Dell", "Fan"), "%", 30),
  };
  // Five of these nine remain. The repeat, the "Dell" row, the GPU memory row and the CPU control
  // drop out, while the GPU fan stays because its name is fan-like although its kind is excluded
  // from board data.
  const std::vector<SensorRow> controls = {
      reading(row("nct6798", "CPU Fan"), nullptr, 40),  // repeats a fan
      reading(row("ITE EC", "Pump", "EmbeddedController"), nullptr, 60),
      reading(row("nct6798", "Pump"), nullptr, 55),  // chip recognised by name
      reading(row("nct6798", "Fan Control #2 PWM"), nullptr, 70),
      reading(row("nct6798", nullptr, nullptr, "Control"), nullptr, 20),
      reading(row("Dell", "Duty 50%"), nullptr, 50),  // "Dell" is no board chip
      reading(row("NVIDIA GeForce RTX 3060", "GPU Fan", "GpuNvidia"), nullptr, 35),
      reading(row("NVIDIA GeForce RTX 3060", "GPU Memory", "GpuNvidia"), nullptr, 35),
      reading(row("k10temp", "Control 1", "Cpu"), nullptr, 10),
  };
  const auto out = merge_fan_rows(fans, controls);
  // Both pumps are kept: a repeat needs the same hardware as well as the same name. The control
  // without a name still gets a title, and "(PWM)" is not added where the name already says PWM.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"CPU Fan", "RPM"},     {"Fan 1", "RPM"},       {"Fan", "%"},
      {"Pump (PWM)", "%"},    {"Pump (PWM)", "%"},    {"Fan Control #2 PWM", "%"},
      {"Control (PWM)", "%"}, {"GPU Fan (PWM)", "%"},
  };
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : out) got.emplace_back(r.name.value_or("-"), r.unit.value_or("-"));
  EXPECT_EQ(got, want);
  // Index 3 is the first row after the three fans, so this checks that a control keeps its own
  // value and hardware when its name and unit are rewritten.
  EXPECT_EQ(out[3].value, 60.0);
  EXPECT_EQ(out[3].hardware, "ITE EC");
  EXPECT_EQ(fans[0].unit, std::nullopt);  // inputs stay as they were
}

}  // namespace
}  // namespace orvo::sensors
