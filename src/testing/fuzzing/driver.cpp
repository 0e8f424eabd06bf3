#include "testing/fuzzing/driver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>

#include "testing/fuzzing/mutator.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORVO_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVO_FUZZ_ASAN 1
#endif
#endif

// Sanitizer hooks: the runtimes ask the first two for their defaults; the last exists only in a
// sanitized build (weak, so a plain build links without it). A sanitizer error aborts, so the
// SIGABRT handler saves the input whichever runtime (GCC links one per sanitizer) found it.
extern "C" const char* __ubsan_default_options() {  // NOLINT(bugprone-reserved-identifier)
  return "halt_on_error=1:abort_on_error=1:print_stacktrace=1";
}
extern "C" const char* __asan_default_options() {  // NOLINT(bugprone-reserved-identifier)
  return "abort_on_error=1";
}
extern "C" void __sanitizer_set_death_callback(  // NOLINT(bugprone-reserved-identifier)
    void (*callback)()) __attribute__((weak));

namespace orvo::testing::fuzzing {
namespace {

namespace fs = std::filesystem;

// What the signal handlers need, set before each input; plain data only, as they may run in a
// signal handler.
struct CurrentInput {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint64_t index = 0;  // seeds first, then the changed inputs
  std::uint64_t seed = 0;
  char artifact_prefix[3072] = {};
};
CurrentInput g_current;
bool g_in_target = false;

// Async-signal-safe text building.
void put(char* buf, std::size_t cap, std::size_t& len, const char* text) {
  while (*text && len + 1 < cap) buf[len++] = *text++;
  buf[len] = '\0';
}
void put_number(char* buf, std::size_t cap, std::size_t& len, std::uint64_t v, int base = 10,
                int width = 1) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[v % static_cast<std::uint64_t>(base)];
    v /= static_cast<std::uint64_t>(base);
  } while (v && n < 24);
  while (n < width && n < 24) digits[n++] = '0';
  while (n > 0 && len + 1 < cap) buf[len++] = digits[--n];
  buf[len] = '\0';
}
void write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Saves the input being run as <artifacts>/crash-<hash> and says why on stderr. Callable from a
// signal handler.
void report_current(const char* why) {
  if (!g_in_target) return;
  g_in_target = false;  // once, whichever hook comes first
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (std::size_t i = 0; i < g_current.size; ++i)
    hash = (hash ^ g_current.data[i]) * 0x100000001b3ULL;
  char path[3200];
  std::size_t plen = 0;
  put(path, sizeof path, plen, g_current.artifact_prefix);
  put_number(path, sizeof path, plen, hash, 16, 16);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    write_all(fd, g_current.data, g_current.size);
    ::close(fd);
  }
  char msg[4096];
  std::size_t len = 0;
  put(msg, sizeof msg, len, "\nfuzz: ");
  put(msg, sizeof msg, len, why);
  put(msg, sizeof msg, len, " on input #");
  put_number(msg, sizeof msg, len, g_current.index);
  put(msg, sizeof msg, len, " (");
  put_number(msg, sizeof msg, len, g_current.size);
  put(msg, sizeof msg, len, " bytes, --seed ");
  put_number(msg, sizeof msg, len, g_current.seed);
  put(msg, sizeof msg, len, fd >= 0 ? "); saved as " : "); could not save it as ");
  put(msg, sizeof msg, len, path);
  put(msg, sizeof msg, len, "\n");
  write_all(STDERR_FILENO, msg, len);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGABRT:
      return "abort (SIGABRT)";
    case SIGSEGV:
      return "bad memory access (SIGSEGV)";
    case SIGBUS:
      return "bad memory access (SIGBUS)";
    case SIGFPE:
      return "arithmetic error (SIGFPE)";
    default:
      return "fatal signal";
  }
}

void on_fatal_signal(int sig) {
  report_current(signal_name(sig));
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void on_alarm(int /*sig*/) {
  report_current("no answer within the time limit");
  ::_exit(3);
}

void on_sanitizer_death() { report_current("sanitizer error"); }

void install_handlers() {
  // A stack of its own, so a stack overflow is reported too.
  static std::unique_ptr<char[]> alt(new char[1 << 16]);
  stack_t ss{};
  ss.ss_sp = alt.get();
  ss.ss_size = 1 << 16;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_fatal_signal;
  ::sigaction(SIGABRT, &sa, nullptr);
#ifndef ORVO_FUZZ_ASAN
  // The address sanitizer reports these itself, with a stack, then calls the death callback.
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::sigaction(sig, &sa, nullptr);
#endif
  sa.sa_handler = on_alarm;
  ::sigaction(SIGALRM, &sa, nullptr);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(on_sanitizer_death);
}

void limit_memory([[maybe_unused]] std::size_t mb) {
#ifndef ORVO_FUZZ_ASAN
  if (mb == 0) return;
  rlimit lim{};
  lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(mb) << 20;
  ::setrlimit(RLIMIT_AS, &lim);
#endif
}

// Runs one input from a buffer of exactly its size, so a read past its end is caught.
bool run_one(FuzzTarget target, const std::string& input, std::uint64_t index, unsigned timeout) {
  const auto buf = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(input.size(), 1));
  std::memcpy(buf.get(), input.data(), input.size());
  g_current.data = buf.get();
  g_current.size = input.size();
  g_current.index = index;
  g_in_target = true;
  ::alarm(timeout);
  try {
    target(input.empty() ? nullptr : buf.get(), input.size());
  } catch (const std::exception& e) {
    ::alarm(0);
    std::fprintf(stderr, "\nfuzz: exception escaped: %s\n", e.what());
    report_current("exception");
    return false;
  } catch (...) {
    ::alarm(0);
    report_current("exception");
    return false;
  }
  ::alarm(0);
  g_in_target = false;
  return true;
}

template <typename T>
bool parse_number(const std::string& text, T& out) {
  std::istringstream in(text);
  unsigned long long v = 0;
  if (text.empty() || text[0] == '-' || !(in >> v) || !in.eof()) return false;
  out = static_cast<T>(v);
  return true;
}

}  // namespace

std::optional<DriverOptions> parse_options(const std::vector<std::string>& args,
                                           std::string& error) {
  DriverOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.starts_with("--")) {
      o.inputs.emplace_back(a);
      continue;
    }
    if (i + 1 >= args.size()) {
      error = a + " needs a value";
      return std::nullopt;
    }
    const std::string& v = args[++i];
    bool ok = true;
    if (a == "--runs") {
      ok = parse_number(v, o.runs);
    } else if (a == "--seed") {
      ok = parse_number(v, o.seed);
    } else if (a == "--max-len") {
      ok = parse_number(v, o.max_len);
    } else if (a == "--timeout") {
      ok = parse_number(v, o.timeout_s);
    } else if (a == "--memory-mb") {
      ok = parse_number(v, o.memory_mb);
    } else if (a == "--artifacts") {
      o.artifacts = v;
    } else {
      error = "unknown option " + a;
      return std::nullopt;
    }
    if (!ok) {
      error = a + " takes a whole number, not \"" + v + "\"";
      return std::nullopt;
    }
  }
  return o;
}

std::optional<std::vector<std::string>> load_corpus(const std::vector<fs::path>& paths,
                                                    std::string& error) {
  std::vector<fs::path> files;
  for (const auto& p : paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      std::vector<fs::path> found;
      for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) found.push_back(it->path());
      }
      if (ec) {
        error = "cannot list " + p.string() + ": " + ec.message();
        return std::nullopt;
      }
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else {
      files.push_back(p);
    }
  }
  std::vector<std::string> corpus;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) {
      error = "cannot read " + f.string();
      return std::nullopt;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    corpus.push_back(ss.str());
  }
  return corpus;
}

int run_driver(int argc, char** argv, FuzzTarget target) {
  std::string error;
  const auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::fprintf(stderr, "fuzz: %s\n", error.c_str());
    return 2;
  }
  const auto corpus = load_corpus(options->inputs, error);
  if (!corpus) {
    std::fprintf(stderr, "fuzz: %s\n", error.c_str());
    return 2;
  }
  std::size_t max_len = options->max_len;
  if (max_len == 0) {
    std::size_t largest = 0;
    for (const auto& s : *corpus) largest = std::max(largest, s.size());
    max_len = std::max<std::size_t>(4096, 2 * largest);
  }
  const std::string prefix = (options->artifacts / "crash-").string();
  if (prefix.size() >= sizeof g_current.artifact_prefix) {
    std::fprintf(stderr, "fuzz: the artifact folder's path is too long\n");
    return 2;
  }
  std::memcpy(g_current.artifact_prefix, prefix.c_str(), prefix.size() + 1);
  g_current.seed = options->seed;
  install_handlers();
  limit_memory(options->memory_mb);

  const auto start = std::chrono::steady_clock::now();
  std::uint64_t index = 0;
  std::size_t largest = 0;
  for (const auto& seed : *corpus) {
    if (!run_one(target, seed, index++, options->timeout_s)) return 1;
  }
  Mutator mutator(*corpus, options->seed, max_len);
  for (std::size_t i = 0; i < options->runs; ++i) {
    const std::string input = mutator.next();
    largest = std::max(largest, input.size());
    if (!run_one(target, input, index++, options->timeout_s)) return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("fuzz: %zu seeds and %zu changed inputs (largest %zu bytes) in %.2f s\n",
              corpus->size(), options->runs, largest, seconds);
  return 0;
}

}  // namespace orvo::testing::fuzzing
