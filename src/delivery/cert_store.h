// The operating system's certificate stores, the first trust source of HTTPS requests: Windows
// keeps them as "CA" and "ROOT"; elsewhere a folder named by a setting stands in for them (one
// sub-folder per store, one DER file per certificate). Also where the CA bundle lives by default.
// Plain reads with no state; safe from any thread. Deliberately free of TLS library headers, so
// the Windows side builds on its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvo::delivery {

enum class SystemStore { kCa, kRoot };

// "CA" or "ROOT", the store's name on Windows and the stand-in's sub-folder.
const char* system_store_name(SystemStore store);

// The DER bytes of every certificate the store holds, in store order. Certificates stored in
// another encoding are left out; a store that cannot be opened gives an empty list. Absent when
// this machine has no such stores: off Windows, when no stand-in folder is given. The stand-in
// takes regular files only (no links) of at most 1 MiB.
std::optional<std::vector<std::string>> read_system_store(
    SystemStore store, const std::optional<std::filesystem::path>& standin_folder);

// The bundle of Mozilla's roots this build trusts by default: the system's bundle here, the copy
// shipped beside the program on Windows.
std::filesystem::path default_ca_bundle();

}  // namespace orvo::delivery
