/*
 * Turns a run's result code, test name, findings and saved figures into fixed Portuguese wording.
 * A test name is first reduced to a kind and the findings are sorted by domain; both then feed the
 * verdict line and the action tip, while the chips need only the kind and the figures. Almost
 * every decision is a ranked chain of substring checks on lower-cased text where the first match
 * wins, so the order of the checks carries meaning as much as the phrases do. Nothing is kept
 * between calls, and the helpers in the unnamed namespace serve the public functions below.
 */
#include "verdict/result_wording.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

#include "common/numbers.h"
#include "common/text.h"
#include "runtime/branding.h"

namespace orvo::verdict {
namespace {

bool has(std::string_view text, std::string_view phrase) {
  return text.find(phrase) != std::string_view::npos;
}

// A letter of a word: ASCII letters and every byte of a multi-byte character (the accented
// letters); digits and punctuation end a word.
bool word_byte(char c) {
  // Plain char may be signed, in which case an accented byte would be negative and fail the
  // comparison with 0x80; the cast makes the test the same on every platform.
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0x80;
}

// The word (or, with a trailing "*", any word beginning with the stem) in lower-case text, so
// that "ram" is not read inside "vram" or "programa".
bool has_word(std::string_view text, std::string_view word) {
  // The marker has to come off before the search, since the star is not part of the text being
  // looked for.
  const bool stem = word.ends_with('*');
  if (stem) word.remove_suffix(1);
  // A hit with a bad boundary does not end the search: in "vram ram" the hit at 1 is rejected
  // because "v" precedes it, and the next one at 5 is accepted.
  for (auto pos = text.find(word); pos != std::string_view::npos; pos = text.find(word, pos + 1)) {
    const std::size_t end = pos + word.size();
    const bool starts = pos == 0 || !word_byte(text[pos - 1]);
    // A stem skips the check of the right edge only; its left edge must still begin a word, so
    // "disco*" accepts "discos".
    const bool ends = stem || end == text.size() || !word_byte(text[end]);
    if (starts && ends) return true;
  }
  return false;
}

// The space keeps the last word of the title from fusing with the first of the message, which
// would defeat the word boundaries in has_word.
std::string lowered_text(const Finding& f) { return common::to_lower(f.title + " " + f.message); }

bool is_critical(const Finding& f) { return common::to_lower(f.severity) == SEVERITY_CRITICAL; }

// Returns a reference into the caller's grouping, valid only as long as that lives. An unknown
// domain yields a shared empty list, static so that the reference stays valid after the return.
const std::vector<Finding>& domain_list(const GroupedFindings& grouped, std::string_view domain) {
  static const std::vector<Finding> kNone;
  for (const auto& [name, list] : grouped) {
    if (name == domain) return list;
  }
  return kNone;
}

// The first error text that is not blank, trimmed; empty when there is none.
std::string first_error(const ResultExtras& extras) {
  for (const auto& e : extras.errors) {
    std::string t = common::trim(e);
    if (!t.empty()) return t;
  }
  return {};
}

std::string or_text(std::string text, std::string_view fallback) {
  return text.empty() ? std::string(fallback) : text;
}

std::string whole_text(double x) { return common::format_fixed(x, 0); }

// The saved RAM coverage adds up the passes (500 is five whole passes over the target); a
// technician reads the share of the target tested, the passes being shown apart.
double target_share(double accumulated) { return std::clamp(accumulated, 0.0, 100.0); }

// A VRAM scan summary that stands for at least one complete cycle ("OK (n ciclo(s))", "n erros
// em ..."), not an untested or cut-short scan.
bool scan_has_complete_cycle(const std::optional<std::string>& mats) {
  // An absent summary becomes empty text and gives false. "OK (3 ciclo(s))" counts, "OK (0
  // ciclo(s))" does not, and "12 erros em ..." does, because a scan that found errors still
  // produced a result.
  const std::string m = common::to_lower(common::trim(mats.value_or("")));
  return m.starts_with("ok (") ? !m.starts_with("ok (0 ") : has(m, " erros em ");
}

bool scan_summary_reports_errors(const std::optional<std::string>& mats) {
  const std::string m = common::to_lower(common::trim(mats.value_or("")));
  return !m.starts_with("ok") && has(m, " erros em ");
}

// Points into the caller's list, with null for a stage that has no entry; completo_line skips such
// stages rather than counting them as failed or skipped.
const StageResult* stage(const StageResults& stages, std::string_view name) {
  for (const auto& [key, result] : stages) {
    if (key == name) return &result;
  }
  return nullptr;
}

std::string completo_line(const StageResults& stages) {
  // Fixes the order in which blocks are named, whatever the order of the saved stages; a stage
  // with another name has no influence on the line.
  static constexpr std::array<std::string_view, 4> kOrder = {"CPU", "RAM", "GPU", "DISCO"};
  std::vector<std::string> failed, incomplete;
  bool skipped = false;
  for (const auto name : kOrder) {
    const StageResult* s = stage(stages, name);
    if (!s) continue;
    const std::string status = common::to_lower(s->status);
    if (status == "fail") failed.emplace_back(name);
    if (status == "incomplete") incomplete.emplace_back(name);
    if (status == "skip") skipped = true;
  }
  // Failure outranks incompleteness, which outranks a skip: with CPU "fail" and GPU "incomplete"
  // only CPU is named. An empty return means no stage had any of the three, and primary_verdict
  // then chooses the wording.
  if (!failed.empty()) {
    // primary_verdict recognises a stage failure by the opening words of this sentence, so
    // changing them here requires the same change there.
    return fmt::format("Completo: falha em {}. Veredicto por bloco abaixo.",
                       common::join(failed, ", "));
  }
  if (!incomplete.empty()) {
    return fmt::format("Completo: {} incompleto(s) sem falha dura — repita o bloco isolado.",
                       common::join(incomplete, ", "));
  }
  if (skipped) return "Completo interrompido — blocos restantes não executados.";
  return {};
}

std::string ram_line(const std::string& result, const ResultExtras& extras,
                     const std::string& first) {
  // The first error and the full list are pooled only for searching; this text is never shown.
  std::string all = first;
  for (const auto& e : extras.errors) all += " " + e;
  all = common::to_lower(all);
  // Tested before FAIL on purpose: a run that failed for want of free memory must not be worded as
  // a suspect module. The shortened "pouca mem" matches "memória" with or without its accent.
  if (has(all, "insuficiente") || has(all, "pouca mem")) {
    return "RAM: memória livre insuficiente para o alvo — não prova módulo ruim. Feche programas "
           "ou reduza a meta %. Confirme fora do SO com MemTest86+ boot (2–4 passes) se a queixa "
           "continuar.";
  }
  if (result == "FAIL") return "RAM: inconsistência escrito≠lido. Suspeita de módulo/IMC/XMP.";
  std::vector<std::string> parts;
  // Each figure appears only if the report holds it. A coverage of 500 with 5 passes gives "alvo
  // testado 100% · 5 pass(es)"; with neither, the sentence ends after the first part.
  if (const auto cov = common::get_number(extras.ram, "coverage_percent")) {
    parts.push_back(fmt::format("alvo testado {}%", whole_text(target_share(*cov))));
  }
  if (const auto passes = detail::count_of(extras.ram, "passes")) {
    parts.push_back(fmt::format("{} pass(es)", *passes));
  }
  std::string extra = parts.empty() ? "" : " " + common::join(parts, " · ") + ".";
  return "RAM: sem falha de padrão neste ciclo." + extra;
}

}  // namespace

// The comparison is exact, including letter case. The pointer leads into a constant table, so it
// stays valid for the whole run of the program and must not be freed.
const ResultLabel* result_label(std::string_view code) {
  for (const auto& entry : RESULT_LABEL) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

namespace detail {

std::string_view domain_title(std::string_view domain) {
  for (const auto& [name, title] : DOMAIN_TITLE) {
    if (name == domain) return title;
  }
  return {};
}

TestKind test_kind(std::string_view test_name) {
  const std::string name = common::to_upper(test_name);
  // "DISCO" counts only as the entire name, since it may also be one word of a longer test name;
  // the other storage words match anywhere.
  if (has(name, "ARMAZEN") || has(name, "SSD") || common::trim(name) == "DISCO") return "SSD";
  if (has(name, "MEMÓRIA") || has(name, "MEMORIA")) return "RAM";
  // Components are tested before "COMPLETO", so a test named "GPU Completo" is a GPU test and not
  // the full run.
  if (has(name, "GPU")) return "GPU";
  if (has(name, "BATERIA")) return "ENERGIA";
  if (has(name, "CPU")) return "CPU";
  if (has(name, "COMPLETO")) return "COMPLETO";
  return "GERAL";
}

// A finding gets exactly one domain, the first whose words appear in its title or message. One
// that mentions both "ssd" and "temperatura" therefore goes to SSD, not CPU; moving a block
// changes where such mixed findings are shown.
FindingDomain classify_finding(const Finding& finding) {
  const std::string text = lowered_text(finding);
  const auto any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return has_word(text, w); });
  };
  if (any({"disco*", "ssd", "verify", "smart", "mídia", "midia", "setor*", "nvme", "armazen*",
           "bitlocker", "criptograf*", "spare"})) {
    return "SSD";
  }
  if (any({"vram", "mats", "gpu", "tdr", "opencl", "dx12", "vulkan"})) return "GPU";
  // "padrão" alone is too common a word; it names RAM only beside "escrito".
  if (any({"ram", "memória*", "memoria*", "padrão", "cobertura"}) &&
      any({"ram", "memória*", "memoria*", "escrito", "cobertura"})) {
    return "RAM";
  }
  if (any({"cpu", "térmic*", "termic*", "throttl*", "limite térmico", "quente", "temperatura",
           "whea"})) {
    return "CPU";
  }
  if (any({"bateria", "carregador", "alimentação", "adaptador"})) return "ENERGIA";
  return "GERAL";
}

// Severity alone is not enough: the text must hold a hard phrase and no soft one. The soft phrases
// are checked first and act as a veto, so a critical "TDR / reset" whose message says "etapa
// incompleta" does not count as hard.
bool is_hard_pass_flip_finding(const Finding& finding) {
  if (!is_critical(finding)) return false;
  const std::string text =
      common::to_lower(finding.title) + " " + common::to_lower(finding.message);
  auto holds = [&](std::string_view hint) { return has(text, hint); };
  if (std::any_of(SOFT_CRITICAL_BLOCK_HINTS.begin(), SOFT_CRITICAL_BLOCK_HINTS.end(), holds)) {
    return false;
  }
  return std::any_of(HARD_PASS_FLIP_TITLE_HINTS.begin(), HARD_PASS_FLIP_TITLE_HINTS.end(), holds);
}

GroupedFindings group_findings(const std::vector<Finding>& findings) {
  GroupedFindings grouped;
  // All six entries are created up front, which fixes the display order and leaves an empty list
  // for a domain without findings.
  for (const auto domain : DOMAIN_ORDER)
    grouped.emplace_back(std::string(domain), std::vector<Finding>{});
  for (const auto& f : findings) {
    // A finding equal to a default-constructed one carries nothing to show and would otherwise
    // land in "GERAL".
    if (f == Finding{}) continue;
    const FindingDomain domain = classify_finding(f);
    // classify_finding returns only names from DOMAIN_ORDER, so each remaining finding finds its
    // list. A new domain must be added to that table too, or its findings would be dropped here
    // without notice.
    for (auto& [name, list] : grouped) {
      if (name == domain) list.push_back(f);
    }
  }
  return grouped;
}

std::vector<FindingDomain> primary_domains(std::string_view kind) {
  for (const auto domain : {"SSD", "RAM", "GPU", "CPU", "ENERGIA"}) {
    if (kind == domain) return {std::string(domain)};
  }
  return {DOMAIN_ORDER.begin(), DOMAIN_ORDER.end()};
}

// Codes for a stopped or inconclusive run are answered before the kind is looked at, so they
// override any error text or stage result. After that each kind has its own branch, and most
// failures prefer the run's first error text to the stock sentence.
std::string primary_verdict(std::string_view result_code, std::string_view kind,
                            const ResultExtras& extras, const GroupedFindings& grouped) {
  const std::string result = common::to_upper(result_code);
  const std::string first = first_error(extras);
  if (result == "ABORTED" || result == "INTERRUPTED") {
    return "Teste interrompido — sem veredito completo neste ciclo.";
  }
  if (result == "INCONCLUSIVE") return "Evidência insuficiente para afirmar PASSOU.";
  if (kind == "SSD") {
    const auto& ssd = domain_list(grouped, "SSD");
    // A critical SSD finding is checked before the thermal case, so evidence against the drive is
    // not explained away as heat.
    if (result == "FAIL" && std::any_of(ssd.begin(), ssd.end(), is_critical)) {
      return or_text(first, "SSD: falha de integridade (verify/SMART). Não aprove o disco.");
    }
    // Without a critical SSD finding, a first error such as "Limite térmico atingido" is quoted
    // inside a sentence that clears the drive of blame.
    if (result == "FAIL" && common::to_lower(first).starts_with("limite térmico")) {
      return fmt::format("Teste de disco abortado por térmica ({}). Isso não prova falha do SSD.",
                         first);
    }
    if (result == "PASS") return "SSD: verify OK e SMART estável neste ciclo.";
    return or_text(first, "SSD: verifique a evidência abaixo.");
  }
  if (kind == "RAM") return ram_line(result, extras, first);
  if (kind == "GPU") {
    if (result == "FAIL") return or_text(first, "GPU/VRAM: falha registrada neste ciclo.");
    return "GPU/VRAM: sem falha registrada neste ciclo.";
  }
  if (kind == "CPU") {
    if (result == "FAIL") return or_text(first, "CPU: falha ou corte térmico neste ciclo.");
    return "CPU: ciclo concluído sem falha dura.";
  }
  if (kind == "COMPLETO") {
    if (!extras.stage_results.empty()) {
      std::string line = completo_line(extras.stage_results);
      // A failure that no stage holds (a drive's SMART, a hardware error) is named by its own
      // text, never hidden behind a line that reads as a clean or stopped run.
      const bool stage_failed = line.starts_with("Completo: falha em");
      // Clearing the line sends control past the two returns below to the FAIL branch after this
      // block, which shows the first error text. For example, a failed run whose stages were
      // merely skipped must not read as "interrompido".
      if (result == "FAIL" && !stage_failed) line.clear();
      if (!line.empty()) return line;
      // Reached only when no stage failed, was incomplete or was skipped; a PASS with an
      // incomplete stage still shows the incomplete line.
      if (result == "PASS") return "Completo: CPU → RAM → GPU → Disco sem falha dura neste ciclo.";
    }
    if (result == "FAIL") {
      return or_text(first, "Completo registrou falha — veja o veredicto por bloco.");
    }
    return "Completo concluído sem falha dura registrada.";
  }
  if (result == "FAIL") {
    return or_text(first, fmt::format("{} registrou falha — veja a evidência por subsistema.",
                                      runtime::APP_NAME));
  }
  return "Ciclo concluído sem falha dura registrada.";
}

// Chips appear in the order they are added, and a figure that is absent adds none. A count of zero
// is present and is shown as "0". The kind "GERAL" matches no branch and gives an empty list.
KpiBits kpi_bits(std::string_view kind, const ResultExtras& x) {
  KpiBits bits;
  auto degrees = [](double t) { return whole_text(t) + " °C"; };
  if (kind == "SSD") {
    if (x.media_errors) bits.emplace_back("Erros mídia", std::to_string(*x.media_errors));
    if (x.verify_errors) bits.emplace_back("Verify divergente", std::to_string(*x.verify_errors));
    if (x.ssd_temp_max) bits.emplace_back("SSD máx", degrees(*x.ssd_temp_max));
    // Drive figures stand alone; the full run gathers the CPU, GPU, RAM and battery chips below
    // but not these.
    return bits;
  }
  const bool completo = kind == "COMPLETO";
  if ((kind == "CPU" || completo) && x.cpu_temp_max) {
    bits.emplace_back("CPU máx", degrees(*x.cpu_temp_max));
  }
  if (kind == "GPU" || completo) {
    if (x.gpu_temp_max) bits.emplace_back("GPU máx", degrees(*x.gpu_temp_max));
    if (x.mats && !x.mats->empty()) bits.emplace_back("Varredura VRAM", *x.mats);
    // The pool's share of its target speaks for the scan only once a scan cycle went through.
    if (x.vram_coverage_pct && scan_has_complete_cycle(x.mats)) {
      bits.emplace_back("Cobertura VRAM", whole_text(*x.vram_coverage_pct) + "%");
    }
  }
  if (kind == "RAM" || completo) {
    if (const auto cov = common::get_number(x.ram, "coverage_percent")) {
      bits.emplace_back("Cobertura RAM", whole_text(target_share(*cov)) + "% do alvo");
    }
    if (const auto passes = detail::count_of(x.ram, "passes")) {
      bits.emplace_back("Passes", std::to_string(*passes));
    }
    if (const auto errors = common::get_int(x.ram, "errors")) {
      bits.emplace_back("Erros RAM", std::to_string(*errors));
    }
  }
  if ((kind == "ENERGIA" || completo) && x.battery_health) {
    bits.emplace_back("Saúde bateria", whole_text(*x.battery_health) + "%");
  }
  return bits;
}

// Walks from the most decisive situation to the most general and returns at the first that fits,
// so each check may rely on the earlier ones having failed. The last line guarantees a tip for any
// input.
std::string action_tip(std::string_view result_code, std::string_view kind,
                       const GroupedFindings& grouped, const ResultExtras& extras) {
  const std::string result = common::to_upper(result_code);
  // Pointers into the caller's grouping, used only during this call. They allow checks that need
  // severity and text from the same finding, which the joined strings below cannot give.
  std::vector<const Finding*> all;
  std::vector<std::string> title_list, message_list;
  for (const auto& [domain, list] : grouped) {
    for (const auto& f : list) {
      all.push_back(&f);
      title_list.push_back(common::to_lower(f.title));
      message_list.push_back(common::to_lower(f.message));
    }
  }
  // Titles and messages are kept apart because many phrases are meaningful only in a title; a
  // message that mentions them in passing must not steer the tip.
  const std::string titles = common::join(title_list, " ");
  const std::string messages = common::join(message_list, " ");
  const std::string incomplete_scan_tip =
      "Varredura VRAM incompleta — não certifica. Repita GPU Completo ocioso; se TDR/driver, "
      "atualize driver e reteste.";

  if (result == "ABORTED" || result == "INTERRUPTED") {
    if (kind == "RAM") {
      return "Rode Memória de novo até cobertura alta (centenas de %) sem interromper.";
    }
    return "Repita o teste até o fim para fechar o veredito.";
  }
  if (result == "INCONCLUSIVE") {
    // Invalid evidence comes before the RAM and GPU advice, since no kind-specific conclusion can
    // be drawn from such a report.
    if (has(titles, "evidência inválida")) {
      return "Evidência inválida no relatório — nada foi certificado. Repita o teste e use o "
             "relatório novo.";
    }
    // The title lets a full run that lacked free memory get the RAM advice although its kind is
    // not "RAM"; the GPU check below works the same way.
    if (kind == "RAM" || common::contains_any(titles, {"memória livre insuficiente",
                                                       "memoria livre insuficiente"})) {
      return "RAM: memória livre insuficiente para o alvo — não prova módulo ruim. Feche programas "
             "ou reduza a meta %. Para prova fora do Windows: MemTest86+ boot 2–4 passes.";
    }
    if (kind == "GPU" ||
        common::contains_any(titles, {"diagnóstico gpu inconclusivo", "vram", "varredura"})) {
      return incomplete_scan_tip;
    }
    return "Rode o perfil Completo com a máquina ociosa e mais tempo.";
  }
  // Looks at every finding whatever the kind of test, so a GPU run that carries a critical "SMART
  // falhou" still gets the backup advice. The phrase and the critical severity must belong to one
  // finding; a warning with the same words does not count.
  const bool ssd_suspect = std::any_of(all.begin(), all.end(), [](const Finding* f) {
    return is_critical(*f) &&
           common::contains_any(
               lowered_text(*f),
               {"verify falhou", "smart falhou", "erros de mídia —", "erros de midia —",
                "setores realoc", "setores pend", "smart piorou", "spare crítico", "spare critico",
                "saúde crítica", "saude critica"});
  });
  if (ssd_suspect) return "SSD sob suspeita: backup imediato e planeje troca se o erro repetir.";
  // Notes on an approved drive are ranked: the NVMe log, then endurance, then CPU findings. An SSD
  // failure that was not caught above skips this block and goes on to the general checks.
  if (kind == "SSD" && result == "PASS") {
    auto any_title = [&](std::string_view phrase) {
      return std::any_of(all.begin(), all.end(),
                         [&](const Finding* f) { return has(common::to_lower(f->title), phrase); });
    };
    if (any_title("log de erros nvme")) {
      return "SSD aprovado neste ciclo. O log NVMe (Error Info Entries) é só aviso — não é erro de "
             "mídia. Monitore se o contador subir.";
    }
    if (any_title("endurance")) {
      return "Verify/SMART OK neste ciclo. Endurance no fim (Percentage Used) — avise troca "
             "preventiva; não é prova de mídia morta.";
    }
    if (!domain_list(grouped, "CPU").empty()) {
      return "SSD aprovado neste ciclo. A nota de CPU é só térmica — se a queixa for BSOD, teste "
             "Memória/GPU/Completo.";
    }
    return "SSD aprovado neste ciclo. Se a queixa for BSOD, o disco limpo não fecha o caso — siga "
           "com Memória/GPU.";
  }
  // Heat takes precedence for every kind of test unless a title reports VRAM errors, which must
  // remain open to the GPU branch.
  if (common::contains_any(titles, {"limite térmico", "throttling térmico"}) &&
      !has(titles, "erros na vram")) {
    return "Refrigeração: limpeza de cooler, pasta térmica e base ventilada.";
  }
  if (kind == "RAM" || has(titles, "erro de memória")) {
    if (result == "FAIL") {
      return "RAM: teste módulo a módulo, desative XMP/EXPO e confira o soquete. Confirme com "
             "MemTest86+ boot se precisar de prova fora do SO.";
    }
    return "Para caçar BSOD de RAM (0x50 / HYPERVISOR), priorize cobertura longa / perfil Caça. "
           "Confirme fora do Windows com MemTest86+ se a suspeita for fraca.";
  }
  if (kind == "GPU" || common::contains_any(titles, {"vram", "varredura"})) {
    // Reached with "pico térmico gpu", which the cooling check above does not look for, or with a
    // thermal title beside "erros na vram", which that check lets through.
    if (common::contains_any(titles,
                             {"limite térmico", "throttling térmico", "pico térmico gpu"})) {
      return "Primeiro refrigeração (pasta/fan/fluxo). Só culpe VRAM se a Varredura falhar com a "
             "máquina fria.";
    }
    const std::string mats = common::to_lower(common::trim(extras.mats.value_or("")));
    const bool scan_untested =
        mats.empty() || mats.starts_with("não test") || mats.starts_with("nao test");
    // Proof of a VRAM fault outranks any word on how far the scan got.
    const bool vram_failed =
        has(titles, "erros na vram") || scan_summary_reports_errors(extras.mats) ||
        common::contains_any(messages, {"varredura vram reportou", "escrito≠lido"});
    if (result == "FAIL" && vram_failed) {
      return "Varredura VRAM: escrito≠lido — suspeita forte de memória da placa. Repita GPU "
             "isolado; se repetir, orçar GPU/RMA (e checar térmica antes).";
    }
    // Only what says the scan itself fell short: the pass's own figures also name "cobertura".
    const bool incomplete =
        mats.starts_with("incompleta") ||
        common::contains_any(
            titles, {"diagnóstico gpu inconclusivo", "etapa incompleta", "interrompido"}) ||
        common::contains_any(messages, {"nenhum ciclo", "não concluiu a varredura",
                                        "cancelado pelo operador", "cobertura da meta"});
    // Signs of an incomplete scan lead to this tip even on a PASS, while a scan that simply was
    // not run matters only when the test failed.
    if (incomplete || (scan_untested && result == "FAIL")) return incomplete_scan_tip;
    // These phrases are too general to prove a VRAM fault by themselves, so they count only once
    // the scan is known to have run and nothing marks it as incomplete.
    if (result == "FAIL" && !scan_untested &&
        common::contains_any(messages, {"erro(s)", "erros detect"})) {
      return "Varredura VRAM: escrito≠lido — suspeita forte de memória da placa. Repita GPU "
             "isolado; se repetir, orçar GPU/RMA (e checar térmica antes).";
    }
    if (result == "FAIL") {
      return "Falha GPU sem prova clara de Varredura — repita GPU isolado ocioso até concluir a "
             "Varredura VRAM.";
    }
    // Failures have all returned by now, so what follows words only runs that did not fail.
    if (has(titles, "aviso suave de gpu")) {
      return "Pré-voo/aviso suave — Varredura VRAM limpa. Não troca GPU só por isso; anote e "
             "compare com o sintoma.";
    }
    return "Salve o relatório; compare com o horário do sintoma do cliente.";
  }
  if (common::contains_any(titles, {"carregador", "alimentação"})) {
    return "Energia: teste com outro carregador original.";
  }
  return "Salve o relatório e compare com o horário do sintoma do cliente.";
}

// A severity outside the three known ones, including an empty one, gets blue rather than an error.
std::string_view sev_color(std::string_view severity) {
  const std::string s = common::to_lower(severity);
  if (s == SEVERITY_CRITICAL) return RED;
  if (s == SEVERITY_WARNING) return YELLOW;
  if (s == SEVERITY_OK) return GREEN;
  return BLUE;
}

}  // namespace detail
}  // namespace orvo::verdict
