#include "diskevents/smart_logs.h"

namespace orvo::diskevents {

const std::vector<std::pair<std::string_view, std::string_view>> SELFTEST_STATUS_PT = {
    {"completed without error", "OK — sem erro"},
    {"completed without errors", "OK — sem erro"},
    {"no self-test in progress", "Nenhum teste em andamento"},
    {"short self-test in progress", "Teste Short em andamento"},
    {"extended self-test in progress", "Teste Long em andamento"},
    {"aborted by host", "Abortado pelo operador"},
    {"aborted: self-test command", "Abortado (comando)"},
    {"aborted: controller reset", "Abortado (reset do controlador)"},
    {"aborted: namespace removal", "Abortado (namespace)"},
    {"aborted: format nvm command", "Abortado (format)"},
    {"fatal or unknown error", "FALHOU — erro grave"},
    {"completed with error", "FALHOU"},
    {"failed", "FALHOU"},
};

}  // namespace orvo::diskevents
