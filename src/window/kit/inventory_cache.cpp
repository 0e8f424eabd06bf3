/*
 * Binds the real inventory functions as readers, in the order of the struct's fields.
 */
#include "window/kit/inventory_cache.h"

namespace orvo::window {

InventoryReaders InventoryReaders::system() {
  return {inventory::read_cpu, inventory::read_ram, inventory::read_gpu_extended,
          inventory::read_motherboard};
}

}  // namespace orvo::window
