// Unpacking a verified update package into the staging folder beside the program. The folder may
// sit on a stick any user can write, so nothing here follows a link: a link planted at the staging
// folder is refused, and members are only ever written as new plain files in folders this step
// made. A member name is judged by its path components before anything is written for it.
// Blocking, on the caller's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "delivery/update_settings.h"

namespace orvo::delivery {

inline constexpr std::string_view kStagingFolder = "_update_staging";

// Whether a member name (already with "/" for "\") stays inside the folder it is unpacked into
// and names the same file on every system: no empty, ".." or absolute start, no drive or stream
// (":" anywhere), no reserved device name (CON, NUL, COM1 ... with any extension), no component
// ending in a dot or blank, no control character.
bool is_safe_member_name(std::string_view name);

// The staging folder ("_update_staging" in the program folder unless given), emptied and filled
// with the package; a single top folder holding the program is flattened. No member is unpacked
// past the size the package declares for it. Fails with
// "unsafe zip path: <name>" at the first unsafe member and with "zip sem OrvoVantrex.exe" when no
// program file ends up at the top.
UpdateResult<std::filesystem::path> stage_update(
    const UpdateContext& ctx, const std::filesystem::path& package,
    const std::optional<std::filesystem::path>& staging = std::nullopt);

}  // namespace orvo::delivery
