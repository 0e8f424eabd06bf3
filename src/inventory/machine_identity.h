// Cleaning of firmware identity texts: filler such as "To Be Filled By O.E.M." or an all-zero UUID
// counts as missing, and the best model, revision and serial are picked from the candidates the
// firmware offers (laptops often hide the marketing name in the system SKU). Pure text handling,
// no I/O; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::inventory {

// Missing, blank, or a known filler text (compared without case, surrounding blanks ignored).
bool is_placeholder(std::optional<std::string_view> value);

// The value without surrounding blanks, or fallback when it is a placeholder.
std::string clean_field(std::optional<std::string_view> value, std::string_view fallback = "N/D");

// A model label hidden in a system SKU ("..._FM_IdeaPad Slim 3 15ABR8", "..._FM_THINKPAD_BU_...").
std::optional<std::string> parse_system_sku(std::optional<std::string_view> system_sku);

struct ModelCandidates {
  std::optional<std::string> model{};
  std::optional<std::string> product{};
  std::optional<std::string> system_sku{};
  std::optional<std::string> csp_name{};
  std::optional<std::string> csp_version{};
  std::optional<std::string> bios_version{};
  std::optional<std::string> manufacturer{};
};
// The first real name among model, product, the two CSP fields and the SKU label; else the maker
// with the BIOS version, either alone, or "notebook".
std::string resolve_model(const ModelCandidates& c);

// A board or machine-type code hidden in a system SKU ("LENOVO_MT_82XV_..." gives 82XV).
std::optional<std::string> parse_board_code(std::optional<std::string_view> system_sku);

// 8-4-4-4-12 hexadecimal digits joined by hyphens, surrounding blanks ignored.
bool looks_like_uuid(std::string_view value);

struct RevisionHints {
  std::optional<std::string> system_sku{};
  std::optional<std::string> bios_version{};
};
// The first real candidate, else the SKU's board code, else the BIOS version, else "N/D".
std::string resolve_revision(const std::vector<std::optional<std::string>>& candidates,
                             const RevisionHints& hints = {});

// The first candidate that is neither filler nor an all-zero UUID, else "N/D".
std::string resolve_serial(const std::vector<std::optional<std::string>>& candidates);

}  // namespace orvo::inventory
