#include "delivery/cert_store.h"

namespace orvo::delivery {

const char* system_store_name(SystemStore store) {
  return store == SystemStore::kCa ? "CA" : "ROOT";
}

}  // namespace orvo::delivery
