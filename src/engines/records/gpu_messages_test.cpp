#include "engines/records/gpu_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::engines {
namespace {

using common::Json;

Json parse(const std::string& text) { return *common::parse_json(text); }

TEST(GpuPhaseUpdate, ReadsBackAsWritten) {
  const GpuPhaseUpdate scan{"mats", "Varredura MATS ciclo 2", "2 padrões · seed 7", 2};
  const GpuPhaseUpdate init{"init", "Inicializando OpenCL", "", std::nullopt};
  for (const auto& p : {scan, init}) EXPECT_EQ(gpu_phase_update_from_json(to_json(p)), p);
  const std::string sent =
      R"({"phase": "mats", "label": "Varredura MATS ciclo 2", "detail": "2 padrões · seed 7", )"
      R"("round": 2})";
  EXPECT_EQ(common::dump(to_json(scan)), sent);
  EXPECT_EQ(gpu_phase_update_from_json(parse(sent)), scan);
  EXPECT_EQ(gpu_phase_update_from_json(parse(R"({"phase": 1, "round": "2", "x": 0})")),
            GpuPhaseUpdate{});
}

TEST(GpuAlertKind, EveryKindTravelsByItsName) {
  for (const char* name :
       {"compute_fail", "pcie_fail", "mats_errors", "vram_hold", "vram_soak", "compute",
        "compute_nan", "thermal_pause", "graphics_warn", "tdr_resume", "info", "thermal", "soft",
        "warning", "graphics_skip", "graphics_fail", "inject", "gpu"}) {
    const auto kind = gpu_alert_kind_from_name(name);
    ASSERT_TRUE(kind) << name;
    EXPECT_EQ(gpu_alert_kind_name(*kind), name);
    const auto alert = gpu_alert_from_json(Json{{"kind", name}, {"message", "m"}});
    EXPECT_EQ(alert.kind, *kind);
    EXPECT_EQ(alert.kind_text(), name);
  }
  EXPECT_EQ(gpu_alert_kind_name(GpuAlertKind::unknown), "");
  for (const char* other : {"MATS_ERRORS", "unknown", " info"}) {
    EXPECT_FALSE(gpu_alert_kind_from_name(other)) << other;
  }
}

TEST(GpuAlert, AKindNoOneSendsKeepsItsTextAndAMissingOneIsGpu) {
  struct Case {
    const char* json;
    GpuAlertKind kind;
    const char* written;  // the kind as written again
  };
  const Case cases[] = {
      {R"({"kind": "Info", "message": "m"})", GpuAlertKind::unknown, "Info"},
      {R"({"kind": "driver_reset", "message": "m"})", GpuAlertKind::unknown, "driver_reset"},
      {R"({"kind": "", "message": "m"})", GpuAlertKind::gpu, "gpu"},
      {R"({"kind": 3, "message": "m"})", GpuAlertKind::gpu, "gpu"},
      {R"({"message": "m"})", GpuAlertKind::gpu, "gpu"},
  };
  for (const auto& c : cases) {
    const auto a = gpu_alert_from_json(parse(c.json));
    EXPECT_EQ(a.kind, c.kind) << c.json;
    EXPECT_EQ(a.message, "m");
    EXPECT_EQ(to_json(a)["kind"], c.written) << c.json;
    EXPECT_EQ(gpu_alert_from_json(to_json(a)), a) << c.json;
  }
}

TEST(GpuAlert, ExtrasReadBackAndAtMostEightFaultsAreWritten) {
  const std::string sent =
      R"({"kind": "mats_errors", "message": "MATS detectou 2 erros de VRAM", "total_errors": 2, )"
      R"("cycle": 1, "faults": [{"region": "R00_A1", "buffer_index": 0, "offset_bytes": 0, )"
      R"("pattern": "solid 0x00000000", "expected": null, "actual": null, "reproductions": 2, )"
      R"("intermittent": false}]})";
  const auto mats = gpu_alert_from_json(parse(sent));
  ASSERT_TRUE(mats.faults);
  EXPECT_EQ(mats.faults->size(), 1u);
  EXPECT_EQ(common::dump(to_json(mats)), sent);

  GpuAlert hot{GpuAlertKind::thermal_pause, "Temperatura GPU 86°C ≥ limite 85°C"};
  hot.temp_c = 86.0;
  GpuAlert warn{GpuAlertKind::graphics_warn, "Pré-voo DX12 avisou: x"};
  warn.engine = "dx12";
  GpuAlert empty_faults{GpuAlertKind::vram_hold, "Hold VRAM claro falhou"};
  empty_faults.total_errors = 3;
  empty_faults.faults.emplace();
  for (const auto& a : {mats, hot, warn, empty_faults})
    EXPECT_EQ(gpu_alert_from_json(to_json(a)), a);

  GpuAlert many = mats;
  many.faults->resize(10);
  EXPECT_EQ(to_json(many)["faults"].size(), 8u);
  // A faults value that is no list is no list of faults.
  EXPECT_FALSE(gpu_alert_from_json(parse(R"({"kind": "info", "faults": {}})")).faults);
}

// The recorded RTX 2080 SUPER under load, as an "after" message carries it.
constexpr const char* kAfter =
    R"({"when": "after", "supported": true, "source": "nvidia-smi", "clock_graphics_mhz": 2055, )"
    R"("clock_memory_mhz": 7500, "power_w": 111.5, "temp_c": 45, "pcie_gen": 3, "pcie_width": 16, )"
    R"("throttle_reasons": "0x0000000000000000", "memory_used_mb": 819, "memory_total_mb": 8192, )"
    R"("util_gpu": 8, "ecc_corrected": null, "ecc_uncorrected": null, "retired_sbe": null, )"
    R"x("retired_dbe": null, "ecc": "não suportado (GeForce / consumer)", )x"
    R"("retired_pages": "não suportado", "peak_temp_c": 88.5})";

TEST(GpuTelemetry, MessagesReadBackIntoTheSameText) {
  const auto t = gpu_telemetry_from_json(parse(kAfter));
  EXPECT_EQ(t.when, "after");
  EXPECT_TRUE(t.supported);
  EXPECT_EQ(t.throttle_reasons, "0x0000000000000000");
  EXPECT_EQ(t.peak_temp_c, 88.5);
  EXPECT_EQ(common::dump(to_json(t)), kAfter);

  const std::string off =
      R"({"when": "before", "supported": false, "reason": "nvidia-smi não encontrado"})";
  EXPECT_EQ(common::dump(to_json(gpu_telemetry_from_json(parse(off)))), off);

  GpuTelemetry ecc;
  ecc.supported = true;
  ecc.ecc_corrected = 0;
  ecc.ecc_uncorrected = 0;
  ecc.retired_dbe = 1;
  const Json j = to_json(ecc);
  EXPECT_EQ(common::dump(j["ecc"]), R"({"corrected": 0, "uncorrected": 0})");
  EXPECT_EQ(common::dump(j["retired_pages"]), R"({"sbe": null, "dbe": 1})");
  for (const auto& rec : {ecc, t, GpuTelemetry{}})
    EXPECT_EQ(gpu_telemetry_from_json(to_json(rec)), rec);
}

TEST(GpuTelemetry, ValuesThatNoToolGivesReadAsNull) {
  const auto t = gpu_telemetry_from_json(
      parse(R"({"supported": "yes", "temp_c": {"c": 45}, "power_w": true, "util_gpu": [8], )"
            R"("pcie_gen": "3", "when": 1, "peak_temp_c": "88"})"));
  EXPECT_FALSE(t.supported);
  EXPECT_TRUE(t.temp_c.is_null());
  EXPECT_TRUE(t.power_w.is_null());
  EXPECT_TRUE(t.util_gpu.is_null());
  EXPECT_EQ(t.pcie_gen, "3");  // text stays text
  EXPECT_FALSE(t.when);
  EXPECT_FALSE(t.peak_temp_c);
  EXPECT_EQ(gpu_telemetry_from_json(Json::array()), GpuTelemetry{});
}

}  // namespace
}  // namespace orvo::engines
