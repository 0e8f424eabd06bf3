// Where the fault of a finished run probably sits: system RAM, video memory, the display driver,
// the GPU as a whole, the disk, CPU cooling, or mixed and unclear evidence, with a confidence word,
// a Portuguese heading and bench advice. The result window, the findings and the reports show the
// record, and other modules match on its titles, so they are fixed per row. Pure policy over a
// saved run report: no state, no input or output; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace orvo::verdict {

using common::Json;

// The probable locus, one of the codes below.
using LocusCode = std::string;

inline constexpr std::string_view LOCUS_RAM = "RAM";
inline constexpr std::string_view LOCUS_VRAM = "VRAM";
inline constexpr std::string_view LOCUS_TDR_DRIVER = "TDR_DRIVER";
inline constexpr std::string_view LOCUS_MISTO = "MISTO";
inline constexpr std::string_view LOCUS_GPU_INSTAVEL = "GPU_INSTAVEL";
inline constexpr std::string_view LOCUS_DISCO = "DISCO";
inline constexpr std::string_view LOCUS_CPU_TERMICO = "CPU_TERMICO";
inline constexpr std::string_view LOCUS_INCONCLUSIVO = "INCONCLUSIVO";

// The evidence flags a locus was chosen on; `cpu_thermal` is present (and true) only for the CPU
// thermal locus.
struct LocusSignals {
  bool ram = false;
  bool vram = false;
  bool tdr = false;
  bool disk = false;
  std::optional<bool> cpu_thermal{};

  bool operator==(const LocusSignals&) const = default;
};

struct FaultLocus {
  LocusCode locus{};
  std::string confidence{};  // "alta", "média" or "baixa"
  std::string title{};
  std::string advice{};
  LocusSignals signals{};

  bool operator==(const FaultLocus&) const = default;
};

// Members in the order `locus`, `confidence`, `title`, `advice`, `signals` (`ram`, `vram`, `tdr`,
// `disk`, then `cpu_thermal` when set).
Json to_json(const FaultLocus& f);
// Tolerant reader for a locus kept in a saved report; absent unless `j` is an object.
std::optional<FaultLocus> fault_locus_from_json(const Json& j);

// Reads the `result` of a run report and its evidence (`run_evidence_from_json`: RAM figures,
// errors, scan cycles and summary, GPU alerts, display-driver events, restarts and the benchmark;
// absent or ill-typed members count as empty). Nothing for a run that did not fail and shows no
// signal.
std::optional<FaultLocus> classify_fault_locus(const Json& report);

}  // namespace orvo::verdict
