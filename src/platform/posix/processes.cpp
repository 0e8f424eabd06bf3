// Linux side of the process list: /proc/<pid>/stat, comm and status; memory from /proc/meminfo.
#include "platform/processes.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/numbers.h"
#include "common/text.h"

namespace orvo::platform {
namespace {

std::optional<std::string> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The name: comm, which the kernel cuts at 15 bytes; a cut name is completed from argv[0].
std::string process_name(long pid, const std::string& comm) {
  if (comm.size() < 15) return comm;
  const auto cmd = slurp("/proc/" + std::to_string(pid) + "/cmdline");
  if (cmd && !cmd->empty()) {
    std::string argv0 = cmd->substr(0, cmd->find('\0'));
    const auto slash = argv0.rfind('/');
    if (slash != std::string::npos) argv0 = argv0.substr(slash + 1);
    if (argv0.rfind(comm, 0) == 0) return argv0;
  }
  return comm;
}

}  // namespace

std::optional<ProcessInfo> process_info(long pid) {
  const auto stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // pid (comm) state ppid ... ; comm may hold blanks and parentheses, so cut at the last ')'.
  const auto open = stat->find('('), close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessInfo p;
  p.pid = pid;
  p.name = process_name(pid, stat->substr(open + 1, close - open - 1));
  std::istringstream rest(stat->substr(close + 1));
  std::vector<std::string> f;
  for (std::string w; rest >> w;) f.push_back(w);
  // Fields after comm start at field 3 (state); starttime is field 22, rss (pages) field 24.
  if (f.size() > 21) {
    p.start_time = std::strtoull(f[19].c_str(), nullptr, 10);
    const auto pages = std::strtoll(f[21].c_str(), nullptr, 10);
    if (pages >= 0) p.rss_bytes = static_cast<std::uint64_t>(pages) * ::sysconf(_SC_PAGESIZE);
  }
  if (f.empty() || f[0] == "Z") p.rss_bytes.reset();
  return p;
}

std::optional<std::vector<ProcessInfo>> list_processes() {
  DIR* d = ::opendir("/proc");
  if (!d) return std::nullopt;
  std::vector<ProcessInfo> out;
  while (const dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (!end || *end != '\0' || pid <= 0) continue;
    if (auto p = process_info(pid)) out.push_back(std::move(*p));
  }
  ::closedir(d);
  return out;
}

std::optional<MemoryStatus> read_memory_status() {
  const auto text = slurp("/proc/meminfo");
  if (!text) return std::nullopt;
  std::optional<std::uint64_t> total, avail;
  for (const auto& line : common::split_lines(*text)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto key = line.substr(0, colon);
    if (key != "MemTotal" && key != "MemAvailable") continue;
    const auto v = common::parse_int(common::split(common::trim(line.substr(colon + 1)), ' ')[0]);
    if (!v) continue;
    (key == "MemTotal" ? total : avail) = static_cast<std::uint64_t>(*v) * 1024;
  }
  if (!total || !avail) return std::nullopt;
  return MemoryStatus{*total, *avail};
}

std::string terminate_process(long pid) {
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return std::strerror(errno);
  return {};
}

std::string kill_process(long pid) {
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return std::strerror(errno);
  return {};
}

bool wait_process_exit(long pid, double timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  for (;;) {
    // Our own child must be reaped to disappear; anyone else's is gone or a zombie.
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    const auto p = process_info(pid);
    if (!p) return true;
    const auto stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    if (stat) {
      const auto close = stat->rfind(')');
      if (close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z')
        return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace orvo::platform
