// The collector's console program: collects, writes the take-away folder, shows it, and waits
// for Enter when a person is at the console. Output is UTF-8.
#include <fmt/format.h>

#include <iostream>
#include <string>

#include "common/json.h"
#include "diskevents/event_scoop.h"
#include "diskevents/event_scoop_os.h"
#include "platform/files.h"

namespace orvo::diskevents {
namespace {

void pause(std::string_view prompt = "Enter para fechar...") {
  if (!scoop_os::stdin_is_console()) return;
  std::cout << "\n" << prompt << std::flush;
  std::string line;
  std::getline(std::cin, line);  // the end of input ends the wait as well
}

struct Failure {
  std::string step;
  std::string error;
};

// Collects and writes every file; the failure names the step it stopped at.
std::optional<Failure> collect_into(const std::filesystem::path& out) {
  const auto outcome = collect();
  if (!outcome.ok()) return Failure{"coleta", outcome.error};
  const EventCollection& c = *outcome.collection;
  const auto write = [&](std::string_view name, const std::string& text) -> std::optional<Failure> {
    const std::string err = platform::write_file_atomic(out / name, text);
    if (err.empty()) return std::nullopt;
    return Failure{fmt::format("gravando {}", name),
                   fmt::format("{}: {}", (out / name).string(), err)};
  };
  const std::string leia_me = fmt::format(
      "{} {}\n\nLeve esta pasta inteira (ou só RESUMO.txt + events.json) para análise.\n"
      "Pasta: {}\n",
      event_scoop::APP_NAME, event_scoop::APP_VERSION, out.string());
  for (const auto& [name, text] : std::vector<std::pair<std::string_view, std::string>>{
           {"events.json", common::dump(to_json(c), {.indent = 2})},
           {"RESUMO.txt", resumo_text(c)},
           {"minidumps.txt", minidumps_text(c)},
           {"measured_boot.txt", measured_text(c)},
           {"LEIA-ME.txt", leia_me}}) {
    if (auto f = write(name, text)) return f;
  }
  return std::nullopt;
}

}  // namespace

int event_scoop_main() {
  // Switched first so that every line below, accents included, reaches a Windows console intact.
  scoop_os::use_utf8_console();
  std::cout << event_scoop::APP_NAME << " " << event_scoop::APP_VERSION << "\n"
            << "Coletando Event Viewer + minidumps + MeasuredBoot...\n"
            << "(pode levar 20–60 segundos)\n\n"
            << std::flush;

  std::filesystem::path out;
  try {
    out = out_dir();
  } catch (const std::exception& e) {
    std::cout << "FALHA: " << e.what() << "\n" << std::flush;
    pause();
    return 1;
  }

  std::optional<Failure> failure;
  try {
    failure = collect_into(out);
  } catch (const std::exception& e) {  // out of memory or a file-system error while writing
    failure = Failure{"gravação", e.what()};
  }
  if (failure) {
    const auto err_path = out / "ERRO.txt";
    platform::write_file_atomic(err_path,
                                fmt::format("{}\n\nEtapa: {}\n", failure->error, failure->step));
    std::cout << "FALHA: " << failure->error << "\n"
              << "Detalhes: " << err_path.string() << "\n"
              << std::flush;
    scoop_os::open_in_shell(out);
    pause();
    return 1;
  }

  std::cout << "Pronto!\n"
            << "Pasta gerada:\n"
            << "  " << out.string() << "\n\n"
            << "Arquivos principais:\n"
            << "  RESUMO.txt   <- abra este primeiro\n"
            << "  events.json  <- dados completos\n"
            << std::flush;
  scoop_os::open_in_shell(out / "RESUMO.txt");
  scoop_os::open_in_shell(out);
  pause("Copie a pasta RevadAriva\\... e traga de volta. Enter para fechar...");
  return 0;
}

}  // namespace orvo::diskevents
