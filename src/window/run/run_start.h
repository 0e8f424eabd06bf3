// The rules of starting a single run that need no window: the RAM workers' shares, the CPU
// temperature question, the refusal texts. Pure and UI-thread free.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::window {

// The refusals of a start, each a title and a text of an error box.
struct Refusal {
  std::string_view title;
  std::string_view text;
};
inline constexpr Refusal NO_OPENCL_GPU{"GPU indisponível", "Nenhuma GPU OpenCL encontrada."};
inline constexpr Refusal LOW_RAM{"Memória insuficiente", "RAM livre insuficiente."};
inline constexpr Refusal NO_VOLUME{"Volume", "Selecione um volume gravável na aba Armazenamento."};
inline constexpr std::string_view SPAWN_FAILED_TITLE = "Falha ao iniciar";

// Below this the memory test refuses to start.
inline constexpr std::uint64_t kMinRamTarget = 256ull << 20;
inline constexpr std::uint64_t kRamChunk = 768ull << 20;
// The chunk and 8 % for what each worker process needs besides its buffer.
inline constexpr std::uint64_t kRamChunkWithOverhead = 869'730'877ull;

// The bytes of each RAM worker, in worker order; they add up to `target`. `available` is the
// system's free memory now.
std::vector<std::uint64_t> ram_shares(std::uint64_t target, std::uint64_t available);

// What the CPU temperature source says before a CPU run.
struct CpuThermal {
  std::optional<double> temperature_c;
  std::optional<bool> driver_installed;
  std::string hint;
};

// The operator's question when the temperature is unusable.
struct ThermalQuestion {
  std::string status;  // for the event line
  std::string text;
};
inline constexpr std::string_view THERMAL_QUESTION_TITLE = "Temperatura da CPU indisponível";

// Nothing when a CPU run may start without asking (a temperature from 5 to 125 °C).
std::optional<ThermalQuestion> thermal_question(const CpuThermal& thermal, bool admin);

}  // namespace orvo::window
