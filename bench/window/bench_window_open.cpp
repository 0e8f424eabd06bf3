// How long the workbench takes from its start to its main window being mapped on the X display,
// against an empty Qt Widgets window started the same way: alternating starts, each measured
// from the spawn to the MapNotify of the program's top-level window, medians printed with the
// load average. Each workbench start gets a fresh user folder, so it sees what a first start sees.
// Needs an X display (run it under xvfb-run).
// Usage: orvo_bench_window_open <workbench> <empty window program> [rounds]  (default 9)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include "../machine_load.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The mapped top-level window's title when it begins with prefix.
bool mapped_with_title(Display* dpy, const XEvent& ev, const std::string& prefix) {
  if (ev.type != MapNotify) return false;
  char* name = nullptr;
  if (XFetchName(dpy, ev.xmap.window, &name) == 0 || name == nullptr) return false;
  const bool match = std::string(name).rfind(prefix, 0) == 0;
  XFree(name);
  return match;
}

// Milliseconds from the spawn to the map of the window; negative when it never came.
double time_to_map(Display* dpy, const std::string& program, const std::string& title,
                   const fs::path& home) {
  fs::create_directories(home);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    if (v.rfind("HOME=", 0) == 0 || v.rfind("LOCALAPPDATA=", 0) == 0 ||
        v.rfind("QT_QPA_PLATFORM=", 0) == 0) {
      continue;
    }
    env_text.push_back(v);
  }
  env_text.push_back("HOME=" + home.string());
  env_text.push_back("LOCALAPPDATA=" + (home / "local").string());
  std::vector<char*> envp;
  for (auto& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  XSync(dpy, True);  // drop what earlier starts left
  const auto t0 = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;
  double ms = -1;
  const int fd = ConnectionNumber(dpy);
  while (std::chrono::duration<double>(Clock::now() - t0).count() < 20) {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (mapped_with_title(dpy, ev, title)) {
        ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        break;
      }
    }
    if (ms >= 0) break;
    fd_set in;
    FD_ZERO(&in);
    FD_SET(fd, &in);
    timeval tv{0, 2000};
    select(fd + 1, &in, nullptr, nullptr, &tv);
  }
  ::kill(-pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: orvo_bench_window_open <workbench> <empty window> [rounds]\n");
    return 2;
  }
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "no X display: run under xvfb-run\n");
    return 1;
  }
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  ::unsetenv("QT_QPA_PLATFORM");
  ::setenv("ORVO_STRESS_NO_ELEVATE", "1", 1);
  const fs::path base =
      fs::temp_directory_path() / ("orvo_bench_window_" + std::to_string(getpid()));
  std::vector<double> empty, workbench;
  const std::string load_before = orvo::bench::load_average();
  for (int i = 0; i < rounds; ++i) {
    const double e = time_to_map(dpy, argv[2], "empty window", base / ("e" + std::to_string(i)));
    const double w = time_to_map(dpy, argv[1], "Orvo Vantrex ", base / ("w" + std::to_string(i)));
    if (e < 0 || w < 0) {
      std::fprintf(stderr, "a window did not map within 20 s (empty %.0f, workbench %.0f)\n", e, w);
      return 1;
    }
    empty.push_back(e);
    workbench.push_back(w);
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  XCloseDisplay(dpy);
  const double me = median(empty), mw = median(workbench);
  std::printf("empty Qt window mapped   %7.1f ms after its start (median of %d)\n", me, rounds);
  std::printf("workbench window mapped  %7.1f ms after its start (median of %d)\n", mw, rounds);
  std::printf(
      "ratio workbench / empty window: %.2f  (aim: at most 2)  load average before %s, "
      "after %s\n",
      mw / me, load_before.c_str(), orvo::bench::load_average().c_str());
  return 0;
}
