// Spawn attributes every child program starts with: no blocked signals and default signal
// dispositions (whatever the spawning thread had), and optionally a process group of its own so
// that ending the group ends the child's own children too.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace orvo::platform {

// Initialises attr; the caller destroys it after the spawn.
inline void init_spawn_attr(posix_spawnattr_t& attr, bool own_group) {
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
}

}  // namespace orvo::platform
