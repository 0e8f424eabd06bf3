/*
 * Matches a collected Windows event against a fixed table and attaches a Portuguese title, meaning
 * and suggested action. translate_event does the lookup for one event, and both list overloads go
 * through it, the JSON one after first reading each object as an event. An event without a
 * matching row still gets generic texts, with the translated flag left unset. The table's length
 * is stated both here and in the header, and both must equal the number of rows: a spare row would
 * have id 0 and an empty provider, and so would catch events that have no id.
 */
#include "diskevents/event_translate.h"

#include <fmt/format.h>

#include "common/text.h"

namespace orvo::diskevents {
namespace detail {

// A row with a provider fragment wins over the any-provider row of the same id wherever it sits in
// the table, so the order below only decides between two matching provider rows.
const std::array<TranslationRow, 31> EXACT = {{
    {"WHEA-Logger", 18, "WHEA: erro de máquina corrigido (ECC)",
     "Hardware reportou erro corrigido (memória ECC / MCE corrected).",
     "Aviso — monitore recorrência; não prova falha dura sozinho."},
    {"WHEA-Logger", 17, "WHEA: erro corrigido", "Registro WHEA de erro corrigido pelo hardware.",
     "Inventário; se repetir sob stress, suspeitar DIMM/IMC."},
    {"WHEA-Logger", 19, "WHEA: erro NÃO corrigido",
     "Machine Check / erro de hardware não corrigível durante a sessão.",
     "Tratar como falha dura: RAM/CPU/PCIe — capturar dump e repetir teste."},
    {"WHEA-Logger", 20, "WHEA: erro fatal", "WHEA classificou o evento como fatal.",
     "Falha dura de plataforma — não aprovar o equipamento."},
    {"", 41, "Reinício sujo (sem desligar direito)",
     "O PC reiniciou sem shutdown limpo — travamento, BSOD, falta de energia ou hold no botão.",
     "Olhe BugCheck 1001, disco (Id 11/7/51) e caixa-preta do Orvo Vantrex."},
    {"", 1001, "BugCheck / tela azul registrada",
     "O Windows gravou um bugcheck (código de BSOD) após o crash.",
     "Anote o código (0x50, HYPERVISOR_ERROR, etc.) e cruze com o teste em execução."},
    {"", 6008, "Desligamento inesperado",
     "O Event Log marca que o desligamento anterior não foi ordenado.",
     "Correlacionar com Id 41 e horário do stress."},
    {"", 1074, "Desligamento / reinício iniciado por processo",
     "Alguém ou algum programa pediu shutdown/reboot (usuário, update, winlogon).",
     "Normal se foi update ou você reiniciou; senão ver quem iniciou."},
    {"", 219, "Driver falhou ao carregar no boot",
     "Kernel-PnP não carregou um driver (status 0xC0000365 = bloqueado é comum).",
     "Atualizar driver do dispositivo citado (ASUS HID, Hello, etc.)."},
    {"", 11, "Erro de controlador de disco",
     "O driver do storage reportou falha no controlador (cabo, NVMe, USB, SSD).",
     "Abrir aba Armazenamento no Orvo Vantrex (SMART embutido); trocar cabo/porta; não rodar EXE "
     "de volume suspeito."},
    {"", 7, "Erro de dispositivo / disco", "Falha de I/O reportada pelo stack de armazenamento.",
     "Aba Armazenamento (SMART) + cabos; chkdsk no volume afetado."},
    {"", 51, "Erro de paginação em disco",
     "Falha ao paginar memória para disco — SSD/HD ou controller instável.",
     "SMART na aba Armazenamento + teste Completo de SSD; evitar pagefile no volume problemático."},
    {"", 55, "Corrupção NTFS detectada", "Estrutura do sistema de arquivos inconsistente.",
     "chkdsk /f no volume; backup imediato."},
    {"", 50, "Falha de gravação atrasada", "Windows não conseguiu gravar dados em cache no disco.",
     "Hardware de storage ou remoção unsafe de mídia."},
    {"", 129, "Reset do controlador de armazenamento",
     "Timeout/reset no adaptador (TDR de disco / NVMe).",
     "Driver storage, firmware SSD, PCIe power."},
    {"", 153, "Reset do dispositivo de disco", "O disco não respondeu a tempo e foi resetado.",
     "SSD/HDD sob suspeita; SMART na aba Armazenamento e troca se recorrente."},
    {"", 157, "Disco removido sem ejetar", "Mídia foi desconectada de forma inesperada.",
     "Pendrive/SSD externo — ejetar antes de remover."},
    {"", 7000, "Serviço falhou ao iniciar", "Um serviço do Windows não subiu (timeout ou erro).",
     "Ver nome do serviço; comum em GameDVR/Xbox — ruído se o resto sobe."},
    {"", 7009, "Timeout ao iniciar serviço", "Serviço demorou demais para conectar.",
     "Mesmo que 7000; investigar só se recorrente com travamentos."},
    {"", 10010, "DCOM não registrou a tempo", "Ruído comum no boot; raramente é a causa raiz.",
     "Ignorar se isolado; focar em 41/1001/disco."},
    {"", 1040, "TPM / Measured Boot falhou atestado",
     "Integridade pré-atestado TPM reportou componente crítico.",
     "Comum após update de BIOS/Secure Boot; ver MeasuredBoot logs."},
    {"", 6005, "Event Log iniciado (boot)",
     "Marcador de início do serviço de log — útil para delimitar boots.",
     "Usar como âncora de tempo."},
    {"", 6006, "Event Log finalizado (shutdown)", "Shutdown limpo do serviço de log.",
     "Se faltar 6006 antes de 6005, houve crash."},
    {"Application Error", 1000, "Aplicativo falhou (crash)",
     "Processo encerrou com exceção (ACCESS_VIOLATION, IN_PAGE_ERROR, etc.).",
     "Se for OrvoVantrex + 0xc0000006: disco/pendrive ilegível — rode do C:\\."},
    {"Application Error", 1005, "Windows fechou o programa (arquivo inacessível)",
     "Falha de I/O ao ler o executável/módulo — típico de SSD/USB ruim.",
     "Copiar app para C:\\Temp; checar SMART do volume de origem."},
    {"Application Hang", 1002, "Aplicativo parou de responder",
     "Windows detectou hang na UI do processo.",
     "Ver se foi durante soak GPU/RAM; atualizar drivers."},
    {"Kernel-Power", 41, "Reinício sujo (Kernel-Power)",
     "Mesmo que Id 41 genérico — crash/energia.", "Cruzar com stress e SMART."},
    {"volmgr", 161, "Falha ao criar memory dump", "BSOD pode ter ocorrido mas o dump não gravou.",
     "Pagefile/dump settings; espaço em C:; disco saudável."},
    {"volmgr", 162, "Memory dump gerado com sucesso", "Houve crash e o dump foi escrito.",
     "Abrir Minidump com BlueScreenView/WinDbg."},
    {"disk", 11, "Erro de controlador (disk)", "Falha no caminho do disco.",
     "Prioridade alta — hardware de storage."},
    {"ntfs", 55, "Corrupção NTFS", "Filesystem inconsistente.", "chkdsk /f."},
}};

}  // namespace detail

// Scans the whole table once, remembering the first provider row and the first any-provider row
// for the id, and chooses between them only afterwards. Stopping at the first hit would be wrong:
// for ids 41, 11 and 55 the any-provider row comes before the more specific one.
TranslatedEvent translate_event(const CollectedEvent& event) {
  // A missing id is looked up as 0, which no row uses, so it ends in the fallback.
  const long long id = event.id.value_or(0);
  // Lowered once here, and each fragment is lowered in the loop, so matching ignores case:
  // "Microsoft-Windows-DISK-Foo" contains "disk", while "stornvme" does not.
  const std::string provider = common::to_lower(event.provider);
  // Both point into the static table, so they stay valid after the loop; null means no such row
  // was found.
  const detail::TranslationRow* by_provider = nullptr;
  const detail::TranslationRow* generic = nullptr;
  for (const auto& row : detail::EXACT) {
    if (row.id != id) continue;
    // Must be tested before the fragment search. An empty fragment is found in every string, so an
    // any-provider row would otherwise pass as a provider match and could displace the specific
    // one.
    if (row.provider.empty()) {
      if (!generic) generic = &row;
    } else if (!by_provider && provider.find(common::to_lower(row.provider)) != std::string::npos) {
      // The first matching provider row is kept, so if two fragments both occur in one provider
      // name, table order decides.
      by_provider = &row;
    }
  }
  TranslatedEvent out;
  out.event = event;
  // Id 41 from "Microsoft-Windows-Kernel-Power" takes the Kernel-Power row, and id 41 from
  // "EventLog" takes the any-provider row. Id 18 from Kernel-Power finds neither, because 18 is
  // listed for WHEA-Logger alone.
  if (const auto* row = by_provider ? by_provider : generic) {
    out.translated_title = row->title;
    out.translated_meaning = row->meaning;
    out.translated_action = row->action;
    // Set in this branch only; the fallback relies on the flag being false from the start.
    out.translated = true;
  } else {
    // An event without an id shows as "Evento 0", just like one whose id really is 0; the copy in
    // out.event still tells them apart.
    out.translated_title = fmt::format("Evento {}", id);
    out.translated_meaning = "Sem tradução específica — ver mensagem original.";
    out.translated_action = "Avaliar contexto (boot, stress, disco, GPU).";
  }
  return out;
}

// Gives exactly one result per event in the same order, untranslated ones included, so positions
// match the input.
std::vector<TranslatedEvent> translate_event_list(const std::vector<CollectedEvent>& events) {
  std::vector<TranslatedEvent> out;
  out.reserve(events.size());
  for (const auto& e : events) out.push_back(translate_event(e));
  return out;
}

// Unlike the overload above, the result can be shorter than the input, so positions must not be
// used to pair the two.
std::vector<TranslatedEvent> translate_event_list(const common::Json& events) {
  std::vector<TranslatedEvent> out;
  // Without this check, a JSON object would be walked through its member values. A lone event
  // object is not taken as a list of one here; it gives an empty result.
  if (!events.is_array()) return out;
  for (const auto& item : events) {
    // The type is checked before the item is read as an event. An object with an unusable id is
    // still kept and gets the fallback texts.
    if (item.is_object()) out.push_back(translate_event(collected_event_from_json(item)));
  }
  return out;
}

}  // namespace orvo::diskevents
