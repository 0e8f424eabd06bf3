#include "inventory/report_identity_host.h"

#include <limits.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace orvo::inventory {

HostFacts read_host_facts() {
  HostFacts f;
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') f.hostname = name;
  struct utsname u {};
  if (::uname(&u) == 0) {
    f.os = std::string(u.sysname) + "-" + u.release + "-" + u.machine;
  }
  return f;
}

}  // namespace orvo::inventory
