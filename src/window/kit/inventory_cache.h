// The process's cache of the four static-inventory records. Each is read once, on the first call
// from whichever thread asks first (the deferred boot, a panel, the workshop dump), while later
// callers wait for that one read and then share the record; nothing is refreshed. A read that
// throws leaves the record unread, so the next call tries again. Any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "inventory/system_inventory.h"

namespace orvo::window {

struct InventoryReaders {
  std::function<inventory::CpuInfo()> cpu;
  std::function<inventory::RamSummary()> ram;
  std::function<inventory::GpuInfo()> gpu;
  std::function<inventory::MotherboardInfo()> motherboard;
  static InventoryReaders system();
};

class SystemInventoryFacade {
 public:
  explicit SystemInventoryFacade(InventoryReaders readers = InventoryReaders::system())
      : readers_(std::move(readers)) {}

  inventory::CpuInfo read_cpu() { return cpu_.get(readers_.cpu); }
  inventory::RamSummary read_ram() { return ram_.get(readers_.ram); }
  inventory::GpuInfo read_gpu_extended() { return gpu_.get(readers_.gpu); }
  inventory::MotherboardInfo read_motherboard() { return board_.get(readers_.motherboard); }

 private:
  template <class Record>
  class Slot {
   public:
    Record get(const std::function<Record()>& read) {
      const std::lock_guard lock(mutex_);
      if (!value_) value_ = read();
      return *value_;
    }

   private:
    std::mutex mutex_;
    std::optional<Record> value_;
  };

  InventoryReaders readers_;
  Slot<inventory::CpuInfo> cpu_;
  Slot<inventory::RamSummary> ram_;
  Slot<inventory::GpuInfo> gpu_;
  Slot<inventory::MotherboardInfo> board_;
};

}  // namespace orvo::window
