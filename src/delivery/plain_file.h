// The delivery side reads the per-user folder and the stick through the platform's reads that
// never follow a link, and creates its new files so that nothing is written through a planted one.
// Stateless; any thread.
#pragma once

#include <cstdio>
#include <filesystem>

#include "platform/files.h"

namespace orvo::delivery {

using platform::is_plain_dir;
using platform::read_plain_file;

// A new file at path opened for binary writing, never one found there: any name that exists, a
// planted link included, is refused (null), so nothing is written through somebody else's link.
std::FILE* create_new_file(const std::filesystem::path& path);

}  // namespace orvo::delivery
