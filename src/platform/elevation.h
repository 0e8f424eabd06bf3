// Whether this process runs with administrator rights (root on Linux).
#pragma once

namespace orvo::platform {

bool is_admin();

}  // namespace orvo::platform
