/*
 * Decides how a RAM test is split among workers and whether a CPU run must first ask the operator
 * about a missing temperature. Both functions work only on the values passed in and leave showing
 * the question to the caller.
 */
#include "window/run/run_start.h"

#include <algorithm>
#include <cmath>

namespace orvo::window {

std::vector<std::uint64_t> ram_shares(std::uint64_t target, std::uint64_t available) {
  const auto usable = static_cast<std::uint64_t>(std::floor(static_cast<double>(available) * 0.82));
  // At least 1, so the division into shares never meets zero workers.
  const std::uint64_t by_ram = std::max<std::uint64_t>(1, usable / kRamChunkWithOverhead);
  // For a 4 GiB target with 8 GiB free, memory allows 8 workers and the target holds 5 whole
  // chunks, so 5 start.
  std::uint64_t workers =
      std::max<std::uint64_t>(1, std::min({std::uint64_t{6}, target / kRamChunk, by_ram}));
  // Two workers load two memory channels better than one, when memory allows it.
  if (workers == 1 && target >= (512ull << 20)) workers = std::min<std::uint64_t>(2, by_ram);
  std::vector<std::uint64_t> shares(workers, target / workers);
  // The last worker takes the division's remainder, so the shares add up exactly.
  shares.back() = target - (target / workers) * (workers - 1);
  return shares;
}

std::optional<ThermalQuestion> thermal_question(const CpuThermal& thermal, bool admin) {
  // A reading outside this range is treated like none at all.
  if (thermal.temperature_c && *thermal.temperature_c >= 5.0 && *thermal.temperature_c <= 125.0) {
    return std::nullopt;
  }
  // An unset driver_installed does not equal false, so an unknown driver state alone does not
  // count as missing.
  if (thermal.driver_installed == false || thermal.hint.starts_with("pawnio_missing")) {
    return ThermalQuestion{
        "SEM DRIVER (PawnIO)",
        "A temperatura da CPU não está disponível — falta o driver térmico.\n"
        "Feche e reabra pelo Iniciar_OrvoVantrex.bat (admin) para instalar o PawnIO,\n"
        "ou reinicie o Windows se a instalação pediu reboot.\n"
        "\n"
        "Continuar o stress SEM temperatura? (não recomendado)"};
  }
  if (!admin) {
    return ThermalQuestion{"SEM ADMIN",
                           "Sem administrador a temperatura da CPU costuma ficar N/D.\n"
                           "Reabra pelo Iniciar_OrvoVantrex.bat aceitando o UAC.\n"
                           "\n"
                           "Continuar mesmo assim?"};
  }
  return ThermalQuestion{"INATIVA",
                         "Fonte térmica da CPU: INATIVA.\n"
                         "O stress vai rodar sem °C da CPU (só clocks/throttle quando houver).\n"
                         "\n"
                         "Continuar mesmo assim?"};
}

}  // namespace orvo::window
