// A copy of the program as far as the instance check: takes the lock in the per-user folder given
// as the first argument, prints the outcome, and with "hold" keeps the lock until it is killed;
// with "release" it lets the lock go, says "released" and then lives on until it is killed.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "window/shell/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const auto check = orvo::window::acquire_single_instance(argv[1]);
  const char* text = check == orvo::window::InstanceCheck::only_copy           ? "only_copy"
                     : check == orvo::window::InstanceCheck::another_copy_open ? "another_copy_open"
                                                                               : "check_failed";
  std::printf("%s\n", text);
  std::fflush(stdout);
  if (argc > 2 && std::strcmp(argv[2], "release") == 0) {
    orvo::window::release_single_instance();
    std::printf("released\n");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  if (argc > 2 && std::strcmp(argv[2], "hold") == 0) {
    for (;;) ::pause();
  }
  return 0;
}
