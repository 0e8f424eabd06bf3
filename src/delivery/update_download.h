// The update package's download: streamed to a file in a private folder of the temporary folder
// block by block (never held whole in memory), hashed on the way, never past the signed size,
// and kept only when its SHA-256 is the signed one. Blocking, on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "delivery/update_manifest.h"
#include "delivery/update_settings.h"

namespace orvo::delivery {

// Bytes written so far and the expected total (absent when neither the manifest nor the server
// gives one). Called on the downloading thread after every block.
using ProgressCb = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;

inline constexpr std::size_t kDownloadBlockBytes = std::size_t{256} << 10;

// The path of the verified package: the given destination, else "OrvoVantrex-<version>.zip" in
// a new private folder of the temporary folder. Any failure deletes what was written.
UpdateResult<std::filesystem::path> download_update(
    const UpdateContext& ctx, const UpdateInfo& info,
    const std::optional<std::filesystem::path>& dest = std::nullopt,
    const ProgressCb& progress = {}, double idle_timeout_s = kDownloadIdleTimeoutS);

}  // namespace orvo::delivery
