// The delivery side reads the per-user folder and the stick through the platform's reads that
// never follow a link.
#pragma once

#include "platform/files.h"

namespace orvo::delivery {

using platform::is_plain_dir;
using platform::read_plain_file;

}  // namespace orvo::delivery
