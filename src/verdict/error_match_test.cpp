#include "verdict/error_match.h"

#include <gtest/gtest.h>

#include <string>

namespace orvo::verdict {
namespace {

enum : unsigned {
  kOom = 1,
  kRamPattern = 2,
  kSoftGpu = 4,
  kVramFail = 8,
  kEarlyExit = 16,
  kCpuStage = 32,
  kCpuResidual = 64,
  kInternal = 128,
  kUnwritable = 256,
};

unsigned classes_of(const std::string& text) {
  return (looks_like_ram_oom(text) ? kOom : 0u) |
         (looks_like_ram_pattern_error(text) ? kRamPattern : 0u) |
         (looks_like_soft_incomplete_gpu(text) ? kSoftGpu : 0u) |
         (looks_like_vram_pattern_fail(text) ? kVramFail : 0u) |
         (looks_like_stage_early_exit(text) ? kEarlyExit : 0u) |
         (looks_like_cpu_stage_fail(text) ? kCpuStage : 0u) |
         (looks_like_cpu_residual(text) ? kCpuResidual : 0u) |
         (looks_like_internal_error(text) ? kInternal : 0u) |
         (looks_like_unwritable_volume(text) ? kUnwritable : 0u);
}

struct Case {
  const char* text;
  unsigned classes;
};

// Every predicate on every text: a text in the wrong class is as wrong as one missing from its
// own. The texts are those the workers, the main window and the verdicts write.
const Case kCases[] = {
    {"", 0},
    {"   \t ", 0},

    // Completo stage ends.
    {"Completo/GPU: workers encerraram cedo", kSoftGpu | kEarlyExit},
    {"Completo/RAM: workers encerraram cedo", kEarlyExit},
    {"Completo/CPU: workers encerraram cedo", kEarlyExit},
    {"Completo/GPU: etapa incompleta (worker saiu cedo; sem falha dura de VRAM/TDR)",
     kSoftGpu | kEarlyExit},
    {"Completo/CPU: limite térmico CPU: 97 °C", kCpuStage},
    {"Completo/GPU: worker encerrou com evidência de falha", 0},

    // The main window's GPU worker ends.
    {"GPU: worker encerrou após MATS limpo antes do tempo — sem evento TDR Windows (incompleto, "
     "não prova falha)",
     kSoftGpu},
    {"GPU: worker encerrou apos MATS limpo", kSoftGpu},
    {"GPU: stress OpenCL iniciou mas MATS não concluiu (incompleto — não prova falha de VRAM)",
     kSoftGpu},
    {"GPU: teste incompleto (não chegou ao OpenCL/MATS) — não prova falha de VRAM", kSoftGpu},
    {"GPU: NAO CHEGOU AO OPENCL", kSoftGpu},
    {"processo GPU encerrado sob carga após MATS (TDR/Xid/reset Windows confirmado)", 0},
    {"processo GPU encerrado e esgotaram-se as retomadas", 0},
    {"processos encerraram inesperadamente", kEarlyExit},
    {"GPU: possível TDR após MATS", kSoftGpu},
    {"GPU: possivel TDR sem evento TDR", kSoftGpu},
    {"worker GPU encerrado sob carga (possível TDR)", 0},
    {"GPU: worker saiu cedo", kSoftGpu | kEarlyExit},
    {"RAM: worker saiu cedo", kEarlyExit},
    {"teste incompleto", 0},
    {"teste incompleto na varredura", kSoftGpu},
    {"TDR de GPU detectado no log do Windows", 0},
    {"XID de GPU detectado no log do Windows", 0},

    // The verdicts' own reasons read back.
    {"Nenhuma VRAM alocada — não é possível afirmar integridade", kSoftGpu},
    {"Nenhum ciclo de Varredura VRAM concluído", kSoftGpu},
    {"nenhum ciclo de MATS", kSoftGpu},
    {"Teste interrompido antes de completar a cobertura exigida", kSoftGpu},
    {"Cobertura da meta 54% abaixo do mínimo do perfil hunt (55%)", kSoftGpu},
    {"Cobertura da meta insuficiente", kSoftGpu},
    {"cobertura da meta atingida", 0},
    {"Diagnóstico GPU incompleto", kSoftGpu},
    {"DIAGNOSTICO GPU INCOMPLETO", kSoftGpu},
    {"Varredura VRAM reportou 3 erro(s)", kVramFail},
    {"GPU/VRAM Varredura: 2 erro(s)", 0},
    {"RAM: 3 erro(s) de padrão (escrito≠lido)", kRamPattern},

    // Pre-flight warnings, any letter case.
    {"Pré-voo DX12 avisou (seguindo OpenCL/MATS): adaptador ausente", kSoftGpu},
    {"PRÉ-VOO VULKAN AVISOU (SEGUINDO OPENCL/MATS): SEM ADAPTADOR", kSoftGpu},
    {"pre-voo vulkan avisou", kSoftGpu},

    // RAM faults: the main window's text, the worker's text, the word RAM on its own.
    {"RAM: FALHA Xadrez AAAA @ 16 B · 0.000 MB · addr 0x00000010 esperava 0xAAAAAAAA obteve "
     "0x55555555",
     kRamPattern},
    {"RAM 1: FALHA Sólido 0x00 @ 20 B · 0.000 MB · addr 0x00000014 esperava 0x00000000 obteve "
     "0x00000001 xor 0x00000001",
     kRamPattern},
    {"VRAM: FALHA Xadrez AAAA @ 16 B · 0.000 MB · addr 0x00000010 esperava 0xAAAAAAAA obteve "
     "0x55555555",
     0},
    {"Módulo de MEMÓRIA: escrito≠lido", kRamPattern},
    {"memoria corrupta", kRamPattern},
    {"memória corrompida", 0},
    {"RAM[3] falha", kRamPattern},
    {"RAM2 corrupt", kRamPattern},
    {"ECC ram: erro", kRamPattern},
    {"DRAM falhou", 0},
    {"program error", 0},
    {"RAM 1: falha de verificação encerrou cedo", 0},
    {"RAM: etapa incompleta na GPU", kSoftGpu | kEarlyExit},

    // Out of memory, from every writer.
    {"pouca memória livre para o alvo configurado", kOom},
    {"RAM 1: pouca memoria livre para o alvo configurado", kOom},
    {"RAM 1: memória insuficiente na alocação", kOom},
    {"RAM 2: MEMÓRIA INSUFICIENTE AO COMITAR PÁGINAS", kOom},
    {"RAM 1: memoria insuficiente no padrão random", kOom},
    {"pouca memória para o alvo", kOom},
    {"CPU: memória insuficiente para GEMM/FFT (inconclusivo)", kOom},
    {"CPU 1: memória insuficiente no bloco GEMM", kOom},
    {"CPU 1: memória insuficiente na CPU stress: boom", kOom},
    // Hardware and outside texts that merely look like it are no out-of-memory texts: a WHEA
    // memory error is a fault.
    {"WHEA: Memory error (uncorrectable) na DIMM A1", 0},
    {"MemoryError", 0},
    {"Unable to allocate buffer", 0},
    {"RAM: Memory Error — escrito≠lido", kRamPattern},

    // A worker's own software fault: never a hardware class, out of memory when that is its
    // cause.
    {"RAM 1: erro interno no worker RAM: std::bad_alloc", kOom | kInternal},
    {"RAM 2: erro interno no worker RAM: erro desconhecido", kInternal},
    {"CPU 1: erro interno no worker CPU: falha ao criar thread", kInternal},

    // CPU failures.
    {"limite térmico CPU: 97 °C", kCpuStage},
    {"limite termico GPU: 91 °C", kCpuStage},
    {"CPU 1: FFT produziu NaN/Inf (instabilidade numérica)", kCpuStage},
    {"CPU 1: FFT round-trip divergiu", kCpuStage | kCpuResidual},
    {"CPU 2: GEMM produziu NaN/Inf", kCpuStage},
    {"CPU 1: residual GEMM produziu NaN/Inf", kCpuStage | kCpuResidual},
    {"CPU 1: falha residual GEMM max|err|=1.234e-03", kCpuStage | kCpuResidual},
    {"CPU 3: falha residual GEMM repeat max|err|=2.000e-05", kCpuStage | kCpuResidual},
    {"CPU 1: falha CPU", kCpuStage},
    {"CPU 1: CPU stress exceção: boom", 0},
    {"NaN na CPU", kCpuStage},
    {" CPU 1: falha CPU", 0},
    {" cpu limite", 0},

    // VRAM scan and pool.
    {"GPU: MATS detectou 26 erros de VRAM", kVramFail},
    {"GPU: MATS Vulkan detectou 4 erros", kVramFail},
    {"MATS não encontrou erro", 0},
    {"GPU: escrito 0xFFFFFFFF lido 0xFFFFFFFE", kVramFail},
    {"Varredura VRAM: falha na faixa R03_B0", kVramFail},
    {"GPU: VRAM instável sob carga: 12 erros", 0},
    {"GPU: cópia host↔GPU divergente (PCIe/DMA)", 0},
    {"GPU: falha OpenCL: CL_OUT_OF_RESOURCES", 0},
    {"GPU: OpenCL indisponível: biblioteca ausente", 0},
    {"GPU: nenhuma GPU OpenCL encontrada", 0},
    {"GPU: falha VULKAN: sem adaptador", 0},
    {"GPU: checksum inteiro/bitwise divergente (núcleo GPU)", 0},
    {"GPU: kernel de memória local/barreira retornou zero", 0},
    {"GPU: Hold VRAM claro: 3 erro(s) após 300s", 0},
    {"GPU: Soak VRAM: 5 erros após rewrite sob carga", 0},
    {"GPU: compute sob soak (vulkan): device lost", 0},
    // "NaN/Inf" decides the CPU class whatever the source names.
    {"GPU: resultado matemático inválido (NaN/Inf)", kCpuStage},
    {"MATS NÃO TEVE ERRO", 0},
    {"Completo/GPU: Varredura VRAM reportou 2 erro(s)", kVramFail},

    // A VRAM pool that cannot be allocated proves nothing about the VRAM.
    {"GPU: falha de alocação VRAM: meta VRAM abaixo do mínimo alocável", kSoftGpu},
    {"GPU: falha de alocação VRAM: falha ao alocar VRAM OpenCL: CL_MEM_OBJECT_ALLOCATION_FAILURE",
     kSoftGpu},
    {"GPU: falha de alocação VRAM: nenhum buffer VRAM alocado", kSoftGpu},
    {"GPU: falha de alocação VRAM wgpu: Out of memory", kSoftGpu},
    {"GPU: FALHA DE ALOCACAO VRAM: x", kSoftGpu},
    {"meta VRAM abaixo do minimo alocavel", kSoftGpu},

    // Hardware events and disk texts name no class of their own.
    {"WHEA NÃO corrigido durante o teste (Id 19)", 0},
    {"WHEA fatal durante o teste", 0},
    {"DISCO: volume ausente", 0},
    {"Completo/DISCO: Verify falhou (3 págs)", 0},
    {"Completo/RAM: Erros de padrão RAM: 3", kRamPattern},
    {"Completo/RAM: limite térmico CPU: 97 °C", kCpuStage},
    {"DISCO: verify falhou (3 páginas divergentes)", 0},
    {"DISCO: contadores SMART pioraram durante o teste", 0},
    {"DISCO: self-test Short do firmware FALHOU — disco sob suspeita", 0},
    // A volume the benchmark could not write was never measured.
    {"DISCO: volume não gravável: /mnt/dados (volume somente leitura)", kUnwritable},
    {"volume nao gravavel: E:\\ (acesso negado)", kUnwritable},
    {"DISCO: volume gravável, verify falhou", 0},
};

TEST(ErrorMatch, EveryPredicateOnEveryWriterText) {
  for (const auto& c : kCases) {
    EXPECT_EQ(classes_of(c.text), c.classes) << '"' << c.text << '"';
  }
}

TEST(ErrorMatch, RamWordNeedsNoAsciiLetterOnEitherSide) {
  const std::pair<const char*, bool> cases[] = {
      {"ram", true},        {"ram:", true},     {"(ram)", true}, {"ram 1", true},
      {"ram2", true},       {"ram[", true},     {"éramé", true}, {"vram", false},
      {"dram", false},      {"program", false}, {"rams", false}, {"ramo ram", true},
      {"gram rams", false}, {"", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(detail::has_ram_word(text), expected) << text;
  }
}

TEST(ErrorMatch, NegationCountsOnlyInTheFirstTwentyCharacters) {
  // "não" at characters 18 to 20 still negates, one character later it does not: the cut counts
  // code points, not bytes ("ã" is two bytes).
  EXPECT_FALSE(looks_like_vram_pattern_fail("MATS erro aaaaaaanão"));
  EXPECT_TRUE(looks_like_vram_pattern_fail("MATS erro aaaaaaaaanão"));
  EXPECT_TRUE(looks_like_vram_pattern_fail("GPU: MATS detectou erro (não é TDR)"));
}

}  // namespace
}  // namespace orvo::verdict
