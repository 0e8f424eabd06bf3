// Windows side: the health page through IOCTL_STORAGE_QUERY_PROPERTY with a protocol-specific
// query. The disk is opened with no access rights, which the storage driver accepts for this
// query, so no elevation is needed.
#include "diskevents/nvme_win_ioctl.h"

#include <windows.h>
#include <winioctl.h>

#include <string>

namespace orvo::diskevents {
namespace {

// The header's own copies of these Windows values are checked here against the SDK, so a mismatch
// stops the build instead of sending a wrong request.
static_assert(IOCTL_STORAGE_QUERY_PROPERTY == kIoctlStorageQueryProperty);
static_assert(FILE_SHARE_READ == kFileShareRead && FILE_SHARE_WRITE == kFileShareWrite);
static_assert(OPEN_EXISTING == kOpenExisting);
static_assert(sizeof(DWORD) == sizeof(std::uint32_t));

// Owns one handle and closes it on scope exit; copying is deleted because two owners would close
// the same handle twice.
class DiskHandle {
 public:
  explicit DiskHandle(HANDLE h) : h_(h) {}
  ~DiskHandle() {
    if (valid()) CloseHandle(h_);
  }
  DiskHandle(const DiskHandle&) = delete;
  DiskHandle& operator=(const DiskHandle&) = delete;
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, so a null test would take a
  // failed open for a disk.
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

std::optional<HealthPage> query_health_page(HANDLE handle, std::uint32_t property_id) {
  // The same buffer carries the query in and the answer out, so it is built afresh for each
  // property: after a call it may no longer hold a query.
  QueryBuffer buf = detail::build_health_query(property_id);
  DWORD returned = 0;
  if (!DeviceIoControl(handle, kIoctlStorageQueryProperty, buf.data(),
                       static_cast<DWORD>(buf.size()), buf.data(), static_cast<DWORD>(buf.size()),
                       &returned, nullptr)) {
    return std::nullopt;
  }
  return detail::health_page_from_answer(buf);
}

}  // namespace

namespace detail {

int first_nvme_disk_number() { return 0; }

std::optional<HealthPage> read_linux_health_page(const std::filesystem::path&) {
  return std::nullopt;
}

}  // namespace detail

std::optional<NvmeHealthLog> read_nvme_health(int disk_index) {
  if (disk_index < 0) return std::nullopt;
  // Index 2 opens \\.\PhysicalDrive2; the negative check above keeps a minus sign out of the name.
  const std::wstring name = L"\\\\.\\PhysicalDrive" + std::to_wstring(disk_index);
  DiskHandle disk(CreateFileW(name.c_str(), 0, kFileShareRead | kFileShareWrite, nullptr,
                              kOpenExisting, 0, nullptr));
  if (!disk.valid()) return std::nullopt;
  // The lambda borrows the handle by reference, which is sound only while disk is in scope, that
  // is, during this call.
  return detail::read_health_via(
      disk_index, [&](std::uint32_t property) { return query_health_page(disk.get(), property); });
}

}  // namespace orvo::diskevents
