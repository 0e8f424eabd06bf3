#include "verdict/error_match.h"

#include "common/regex.h"
#include "common/text.h"

namespace orvo::verdict {
namespace detail {

std::string normalise(std::string_view text) { return common::to_lower(text); }

bool has_ram_word(std::string_view lowered) {
  const auto is_ascii_letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  for (std::size_t pos = lowered.find("ram"); pos != std::string_view::npos;
       pos = lowered.find("ram", pos + 1)) {
    const bool letter_before = pos > 0 && is_ascii_letter(lowered[pos - 1]);
    const bool letter_after = pos + 3 < lowered.size() && is_ascii_letter(lowered[pos + 3]);
    if (!letter_before && !letter_after) return true;
  }
  return false;
}

bool has_vram_word(std::string_view lowered) {
  return lowered.find("vram") != std::string_view::npos;
}

}  // namespace detail

namespace {

using common::contains_any;

bool has(std::string_view s, std::string_view phrase) {
  return s.find(phrase) != std::string_view::npos;
}

// A mismatch with the value expected and the value read back ("esperava 0x... obteve 0x..."): the
// words of a fault that was seen, whatever else the text goes on to say.
bool states_mismatch_lowered(std::string_view s) { return has(s, "esperava") && has(s, "obteve"); }

// A count of one or more written-versus-read errors ("12 erros escrito≠lido").
bool states_pattern_errors_lowered(std::string_view s) {
  static const common::Regex count(R"((?<![0-9])0*[1-9][0-9]* erros? \(?escrito ?(?:≠|!=) ?lido)");
  return count.search(s);
}

// Only the program's own out-of-memory texts: hardware reports such as a WHEA "Memory error"
// name a fault, and reading them as a full memory would turn a failure into an incomplete run.
// Nor a text that states a mismatch it saw: a memory that ran short afterwards does not undo it.
bool ram_oom_lowered(std::string_view s) {
  return !s.empty() && !states_mismatch_lowered(s) &&
         contains_any(s, {"memória insuficiente", "memoria insuficiente", "pouca memória livre",
                          "pouca memoria livre", "pouca memória para o alvo",
                          "pouca memoria para o alvo", "std::bad_alloc"});
}

bool internal_error_lowered(std::string_view s) { return !s.empty() && has(s, "erro interno"); }

// A soft phrase never hides errors the text counts: those are proof whatever ended the run.
bool soft_incomplete_gpu_lowered(std::string_view s) {
  if (s.empty() || states_pattern_errors_lowered(s)) return false;
  if (has(s, "encerrou antes do tempo")) return true;
  if (has(s, "teste incompleto") &&
      contains_any(s, {"gpu", "opencl", "mats", "vram", "varredura"})) {
    return true;
  }
  if (has(s, "etapa incompleta")) return true;
  if (contains_any(s, {"pré-voo", "pre-voo"})) return true;
  if (has(s, "worker saiu cedo") && has(s, "gpu")) return true;
  // An early end of a stage's workers is a GPU matter only when it names the GPU; for the CPU
  // and RAM stages no later phrase may turn it soft.
  if (has(s, "workers encerraram cedo")) return has(s, "gpu");
  if (contains_any(s, {"possível tdr", "possivel tdr"}) &&
      contains_any(s, {"após mats", "apos mats", "sem evento tdr", "mats limpo"})) {
    return true;
  }
  if (contains_any(s, {"worker encerrou após mats limpo", "worker encerrou apos mats limpo"}))
    return true;
  if (contains_any(s, {"nenhum ciclo de varredura", "nenhum ciclo de mats"})) return true;
  if (has(s, "nenhuma vram alocada")) return true;
  if (has(s, "cobertura da meta") && contains_any(s, {"abaixo", "insuficiente", "%"})) return true;
  if (contains_any(s, {"opencl iniciou mas mats", "opencl iniciou mas varredura"})) return true;
  if (contains_any(s, {"não chegou ao opencl", "nao chegou ao opencl"})) return true;
  if (contains_any(s, {"diagnóstico gpu incompleto", "diagnostico gpu incompleto"})) return true;
  if (has(s, "teste interrompido antes de completar")) return true;
  // A VRAM pool that cannot be allocated is the GPU running out of memory: the run could not
  // test the VRAM, which proves nothing about it.
  return contains_any(s, {"falha de alocação vram", "falha de alocacao vram",
                          "falha ao alocar vram", "meta vram abaixo do mínimo alocável",
                          "meta vram abaixo do minimo alocavel", "nenhum buffer vram alocado"});
}

bool stage_early_exit_lowered(std::string_view s) {
  return !s.empty() &&
         contains_any(s, {"workers encerraram cedo", "encerrou antes do tempo", "etapa incompleta",
                          "worker saiu cedo", "processos encerraram inesperadamente"});
}

}  // namespace

bool looks_like_ram_oom(std::string_view text) { return ram_oom_lowered(detail::normalise(text)); }

bool looks_like_internal_error(std::string_view text) {
  return internal_error_lowered(detail::normalise(text));
}

bool looks_like_unwritable_volume(std::string_view text) {
  const std::string s = detail::normalise(text);
  return contains_any(s, {"volume não gravável", "volume nao gravavel"});
}

bool looks_like_ram_pattern_error(std::string_view text) {
  const std::string s = detail::normalise(common::trim_view(text));
  if (s.empty() || ram_oom_lowered(s) || internal_error_lowered(s) || detail::has_vram_word(s)) {
    return false;
  }
  if (contains_any(s, {"encerraram", "encerrou cedo", "workers encerr"})) return false;
  if (has(s, "etapa incompleta") && has(s, "gpu")) return false;
  const bool ram_word = detail::has_ram_word(s);
  if (contains_any(s, {"escrito", "≠", "!=", "diverg", "esperava", "corrupt",
                       "falha de verificação", "falha de verificacao"}) &&
      (contains_any(s, {"memór", "memor"}) || ram_word)) {
    return true;
  }
  return ram_word &&
         contains_any(s, {"falha", "erro", "escrito", "esperava", "verifica", "diverg", "corrupt"});
}

bool states_pattern_errors(std::string_view text) {
  return states_pattern_errors_lowered(detail::normalise(text));
}

bool looks_like_soft_incomplete_gpu(std::string_view text) {
  return soft_incomplete_gpu_lowered(detail::normalise(text));
}

bool looks_like_vram_pattern_fail(std::string_view text) {
  const std::string s = detail::normalise(text);
  if (s.empty() || soft_incomplete_gpu_lowered(s)) return false;
  if (has(s, "escrito") && contains_any(s, {"lido", "≠", "!="}) &&
      contains_any(s, {"vram", "varredura", "gpu", "mats"})) {
    return true;
  }
  if (has(s, "varredura vram") && contains_any(s, {"erro", "erros", "fail", "falha"})) return true;
  // "não" near the start negates the sentence ("MATS: não houve erro"), so it is no failure.
  return has(s, "mats") && has(s, "erro") && !has(common::cut_codepoints(s, 20), "não");
}

bool looks_like_stage_early_exit(std::string_view text) {
  return stage_early_exit_lowered(detail::normalise(text));
}

bool looks_like_cpu_stage_fail(std::string_view text) {
  const std::string s = detail::normalise(text);
  if (s.empty() || stage_early_exit_lowered(s) || ram_oom_lowered(s) || internal_error_lowered(s)) {
    return false;
  }
  if (contains_any(s, {"térmic", "termic"})) return true;
  if (contains_any(s, {"residual", "gemm"})) return true;
  if (has(s, "nan/inf") || (has(s, "nan") && has(s, "cpu"))) return true;
  return s.starts_with("cpu") && contains_any(s, {"falha", "erro", "limite", "abort", "diverg"});
}

bool looks_like_cpu_residual(std::string_view text) {
  const std::string s = detail::normalise(text);
  if (ram_oom_lowered(s)) return false;
  return has(s, "residual") || (has(s, "gemm") && contains_any(s, {"falha", "diverg"})) ||
         (has(s, "fft") && has(s, "diverg"));
}

}  // namespace orvo::verdict
