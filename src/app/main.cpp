// The workbench executable. Until the main window exists it only identifies itself.
#include <cstdio>

#include "core/branding.h"

int main() {
  std::printf("%s\n", orvo::core::app_title().c_str());
  return 0;
}
