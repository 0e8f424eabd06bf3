// The platform test binary's main. It doubles as the programs the seam tests start, so that the
// same tests run on every system without a shell: "--orvo-seam-child <action> ..." runs one of
// the child actions below, the worker flag runs one of the worker kinds below, anything else runs
// the tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/worker_process.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orvo::platform {
namespace {

using namespace std::chrono_literals;

void sleep_ms(const std::string& ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(ms)));
}

// Whether the process can reach a console or terminal a user would see.
bool has_console() {
#ifdef _WIN32
  return GetConsoleWindow() != nullptr;
#else
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
#endif
}

int child(const std::vector<std::string>& a) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const std::string& action = a.at(0);
  if (action == "print") {  // <stdout text> <stderr text> <exit code>
    std::cout << a.at(1) << std::flush;
    std::cerr << a.at(2) << std::flush;
    return std::stoi(a.at(3));
  }
  if (action == "args") {  // each argument in brackets, one a line
    for (std::size_t i = 1; i < a.size(); ++i) std::cout << "[" << a[i] << "]\n";
    return 0;
  }
  if (action == "stdin") {  // the bytes read until the end
    const std::string in{std::istreambuf_iterator<char>(std::cin), {}};
    std::cout << in.size() << "\n";
    return 0;
  }
  if (action == "env") {  // <name>
    std::cout << get_env(a.at(1)).value_or("<unset>") << "\n";
    return 0;
  }
  if (action == "cwd") {
    std::cout << std::filesystem::current_path().string() << "\n";
    return 0;
  }
  if (action == "console") {
    std::cout << (has_console() ? "console" : "none") << "\n";
    return 0;
  }
  if (action == "pid") {  // <file> <ms>: tells its id, then sleeps
    write_file_atomic(a.at(1), std::to_string(current_pid()) + "\n");
    sleep_ms(a.at(2));
    return 0;
  }
  if (action == "tree") {  // <file> <ms>: a grandchild that tells its id, then both sleep
    const std::vector<std::string> grandchild = {executable_path().string(), "--orvo-seam-child",
                                                 "pid", a.at(1), a.at(2)};
    std::thread([grandchild] {
      RunOptions o;
      o.timeout = 60s;
      run_process(grandchild, o);
    }).detach();
    sleep_ms(a.at(2));
    return 0;
  }
  std::cerr << "unknown child action " << action << "\n";
  return 100;
}

// Worker kinds. "echo" sends "hello" and its arguments, then waits for the stop signal and says
// so; "holds" tells whether the handle value given as its argument works in it as a stop flag
// ("unusable" when it was not inherited); "parent" starts an "echo" worker of its own and passes
// on that worker's process id, then waits to be killed.
int worker(int argc, const char* const* argv) {
  std::string error;
  const auto inv = parse_worker_invocation(argc, argv, &error);
  if (!inv || !enter_worker(*inv, &error)) {
    std::cerr << error << "\n";
    return 2;
  }
  StatusWriter out(inv->status);
  const StopFlag stop(inv->stop);
  auto wait_for_stop = [&] {
    for (int i = 0; i < 4000 && !stop.is_set(); ++i) std::this_thread::sleep_for(5ms);
    return stop.is_set();
  };
  if (inv->kind == "echo") {
    std::string line = "hello";
    for (const auto& arg : inv->args) line += " " + arg;
    out.send(line + "\n");
    out.send(wait_for_stop() ? "stopped\n" : "never stopped\n");
  } else if (inv->kind == "holds") {
    const bool works = !StopFlag(std::stoll(inv->args.at(0))).is_set();
    out.send(works ? "usable\n" : "unusable\n");
  } else if (inv->kind == "parent") {
    const auto signal = StopSignal::create();
    auto child = WorkerProcess::start({"echo", {}, {}}, *signal, [](std::string_view) {});
    out.send(child ? std::to_string(child->pid()) + "\n" : "no child\n");
    out.flush(1000ms);
    std::this_thread::sleep_for(60s);
    return 0;
  } else {
    return 3;
  }
  out.flush(5000ms);
  return 0;
}

}  // namespace
}  // namespace orvo::platform

int main(int argc, char** argv) {
  const auto args = orvo::platform::program_arguments(argc, argv);
  if (args.size() >= 3 && args[1] == "--orvo-seam-child") {
    return orvo::platform::child(std::vector<std::string>(args.begin() + 2, args.end()));
  }
  if (orvo::platform::is_worker_invocation(argc, argv)) {
    std::vector<const char*> utf8;
    for (const auto& a : args) utf8.push_back(a.c_str());
    return orvo::platform::worker(static_cast<int>(utf8.size()), utf8.data());
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
