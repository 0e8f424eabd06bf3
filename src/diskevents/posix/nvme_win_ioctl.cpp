// Linux side: the health page through the NVMe admin-command ioctl on the controller's
// character device. Reading it needs the rights the kernel asks for passthrough commands
// (root on most kernels); without them the disk simply gives no log.
#include "diskevents/nvme_win_ioctl.h"

#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace orvo::diskevents {
namespace {

constexpr std::uint8_t kAdminGetLogPage = 0x02;
constexpr std::uint32_t kAllNamespaces = 0xFFFFFFFFu;
constexpr std::uint32_t kCommandTimeoutMs = 5000;

}  // namespace

namespace detail {

int first_nvme_disk_number() { return kLinuxNvmeIndexBase; }

std::optional<HealthPage> read_linux_health_page(const std::filesystem::path& controller) {
  // Non-blocking so that a path that is not a device can never hang the open.
  const int fd = ::open(controller.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<HealthPage> result;
  if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
    HealthPage page(kHealthPageSize, 0);
    nvme_admin_cmd cmd{};
    cmd.opcode = kAdminGetLogPage;
    cmd.nsid = kAllNamespaces;
    cmd.addr = reinterpret_cast<std::uintptr_t>(page.data());
    cmd.data_len = static_cast<std::uint32_t>(page.size());
    // Number of dwords minus one in the upper half, the log identifier in the lower byte.
    cmd.cdw10 =
        (static_cast<std::uint32_t>(kHealthPageSize / 4 - 1) << 16) | kNvmeLogPageHealthInfo;
    cmd.timeout_ms = kCommandTimeoutMs;
    if (::ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd) == 0) result = std::move(page);
  }
  ::close(fd);
  return result;
}

}  // namespace detail

std::optional<NvmeHealthLog> read_nvme_health(int disk_index) {
  const int controller = disk_index - kLinuxNvmeIndexBase;
  if (controller < 0 || controller >= kLinuxIndexFamilySize) return std::nullopt;
  const auto page = detail::read_linux_health_page("/dev/nvme" + std::to_string(controller));
  if (!page) return std::nullopt;
  return detail::parse_health_log(disk_index, *page);
}

}  // namespace orvo::diskevents
