// The two facts about the running system that the machine identity asks for on every call: the
// host name and the operating-system text ("Windows-11-10.0.22631-SP0", "Linux-6.1.0-18-amd64-
// x86_64"). Each side of the seam answers from its own system; a failed query is absent.
// Standard headers only, so the Windows side can include it.
#pragma once

#include <optional>
#include <string>

namespace orvo::inventory {

struct HostFacts {
  std::optional<std::string> hostname{};
  std::optional<std::string> os{};
};

HostFacts read_host_facts();

// The Windows text from the kernel's version numbers. Windows 11 still reports 10.0, so its
// release is told by the build number.
std::string windows_os_text(unsigned long major, unsigned long minor, unsigned long build,
                            unsigned service_pack);

}  // namespace orvo::inventory
