// The RAM test patterns, one table of key, label and entry, and the fault search they share.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/numbers.h"
#include "common/text.h"
#include "engines/memory_engine.h"
#include "engines/memory_kernels.h"

namespace orvo::engines {
namespace {

using kernels::kChunkWords;
using Words = std::span<std::uint32_t>;

std::string count_text(std::uint64_t n) { return fmt::format("{} palavra(s) divergente(s)", n); }

RamFault make_fault(std::string_view key, std::size_t word, std::uint64_t base_offset,
                    std::uint32_t expected, std::uint32_t got, std::string detail) {
  return RamFault{std::string(key), base_offset + 4 * static_cast<std::uint64_t>(word), expected,
                  got, std::move(detail)};
}

// One run of one pattern: the buffer, the options and the count of write steps so far.
class Run {
 public:
  Run(Words buf, std::string_view key, const PatternOptions& o) : buf_(buf), key_(key), o_(o) {}

  Words buf() const { return buf_; }
  std::size_t words() const { return buf_.size(); }
  std::string_view key() const { return key_; }
  std::uint32_t seed32() const { return static_cast<std::uint32_t>(o_.seed); }
  double bitfade_s() const { return o_.bitfade_s; }
  bool stopped() const { return o_.stop && o_.stop(); }
  // A write step is done and its verify comes next.
  void wrote() {
    if (o_.faults && o_.faults->after_write) o_.faults->after_write(key_, step_, buf_);
    ++step_;
  }
  RamFault fault(std::size_t word, std::uint64_t base, std::uint32_t expected, std::string detail) {
    return make_fault(key_, word, base, expected, buf_[word], std::move(detail));
  }

 private:
  Words buf_;
  std::string_view key_;
  const PatternOptions& o_;
  int step_ = 0;
};

// Checks `n` words from `begin` against one value; the fault (offset from the buffer's start) gets
// `detail`, or the count text when that is empty, or `prefix` followed by the count text.
std::optional<RamFault> check_value(Run& r, std::size_t begin, std::size_t n, std::uint32_t v,
                                    std::string detail = {}, std::string_view prefix = {}) {
  const auto s = kernels::scan_value(r.buf().data() + begin, n, v);
  if (!s.count) return std::nullopt;
  if (detail.empty()) detail = std::string(prefix) + count_text(s.count);
  return r.fault(begin + s.first, 0, v, std::move(detail));
}

// How a step writes: through the caches, or straight to memory so that its check reads the
// memory back even when the range would fit in a cache.
enum class Write { cached, to_memory };

// The checker pattern over `n` words from `begin` (an even index): even words first.
std::optional<RamFault> checker_on(Run& r, std::size_t begin, std::size_t n, std::uint32_t even,
                                   std::uint32_t odd, std::string_view prefix = {},
                                   Write how = Write::cached) {
  std::uint32_t* p = r.buf().data() + begin;
  if (how == Write::to_memory) {
    kernels::fill_pairs_uncached(p, n, even, odd);
  } else {
    kernels::fill_pairs(p, n, even, odd);
  }
  r.wrote();
  if (r.stopped()) return std::nullopt;
  const auto s = kernels::scan_pairs(p, n, even, odd);
  if (s.even.count) {
    return r.fault(begin + s.even.first, 0, even, fmt::format("{}célula par divergente", prefix));
  }
  if (s.odd.count) {
    return r.fault(begin + s.odd.first, 0, odd, fmt::format("{}célula ímpar divergente", prefix));
  }
  return std::nullopt;
}

std::optional<RamFault> run_solid(Run& r, std::uint32_t v) {
  kernels::fill(r.buf().data(), r.words(), v);
  r.wrote();
  if (r.stopped()) return std::nullopt;
  return check_value(r, 0, r.words(), v);
}

std::optional<RamFault> run_walk(Run& r, bool zeros) {
  for (int bit = 0; bit < 32; ++bit) {
    const std::uint32_t one = 1u << bit;
    const std::uint32_t v = zeros ? ~one : one;
    kernels::fill(r.buf().data(), r.words(), v);
    r.wrote();
    if (r.stopped()) return std::nullopt;
    if (auto f = check_value(r, 0, r.words(), v, {}, fmt::format("fase bit {}; ", bit))) return f;
  }
  return std::nullopt;
}

// mod20 copies its words from a table this many at a time: small enough to stay in the
// processor's nearest cache.
constexpr std::size_t kPieceWords = 2048;

// Writes every chunk with `make_write` (start word, out, count), then checks chunk by chunk with
// `check` (start word, count), which gives the scan of that chunk and the expected word of its
// first bad word. `after_writes` runs between the two (false: stopped).
template <typename Make, typename Check, typename Between>
std::optional<RamFault> run_chunked(Run& r, Make& make_write, Check&& check, Between&& after_writes,
                                    std::string_view prefix = {}) {
  const std::size_t w = r.words();
  std::uint32_t* p = r.buf().data();
  for (std::size_t s = 0; s < w; s += kChunkWords) {
    if (r.stopped()) return std::nullopt;
    make_write(s, p + s, std::min(kChunkWords, w - s));
  }
  if (!after_writes()) return std::nullopt;
  r.wrote();
  for (std::size_t s = 0; s < w; s += kChunkWords) {
    if (r.stopped()) return std::nullopt;
    const auto [scan, want] = check(s, std::min(kChunkWords, w - s));
    if (scan.count) {
      return r.fault(s + scan.first, 0, want, std::string(prefix) + count_text(scan.count));
    }
  }
  return std::nullopt;
}

// The period-20 words of mod20, laid out so that the words from any index i on start at
// table[i % 20].
std::vector<std::uint32_t> mod20_table(std::uint32_t seed32) {
  const std::uint32_t base = 0xA5A5A5A5u ^ seed32;
  std::vector<std::uint32_t> t(kPieceWords + 20);
  for (std::size_t i = 0; i < t.size(); ++i) {
    t[i] = base ^ static_cast<std::uint32_t>((i % 20) * 0x11111111u);
  }
  return t;
}

std::optional<RamFault> run_stride(Run& r) {
  const std::size_t w = r.words();
  if (w < 8192) return std::nullopt;
  constexpr std::uint32_t kBase = 0x5A5A5A5Au;
  constexpr std::uint32_t kPassMul = 0x85EBCA6Bu;
  std::uint32_t* p = r.buf().data();
  kernels::fill(p, w, kBase);
  for (const std::size_t stride : {512u, 1024u, 4096u, 16384u}) {
    if (r.stopped()) return std::nullopt;
    kernels::fill(p, w, kBase);
    const std::uint32_t t = static_cast<std::uint32_t>(stride) * 0x9E3779B9u;
    auto anchor = [t](std::size_t i, std::uint32_t pass) {
      return (static_cast<std::uint32_t>(i) * 0x9E3779B1u) ^ t ^ pass;
    };
    for (std::uint32_t pass = 0; pass < 3; ++pass) {
      if (r.stopped()) return std::nullopt;
      const std::uint32_t pv = pass * kPassMul;
      for (std::size_t i = 0; i < w; i += stride) p[i] = anchor(i, pv);
    }
    r.wrote();
    if (r.stopped()) return std::nullopt;
    // Anchor and victim share a cache line, so one walk reads both; a bad anchor anywhere still
    // comes before any bad victim.
    const std::uint32_t last = 2u * kPassMul;
    std::size_t victim = w;
    for (std::size_t i = 0; i < w; i += stride) {
      if (p[i] != anchor(i, last)) {
        return r.fault(i, 0, anchor(i, last),
                       fmt::format("stride={} palavras; célula âncora divergiu", stride));
      }
      if (victim == w && i + 1 < w && p[i + 1] != kBase) victim = i + 1;
    }
    if (victim < w) {
      return r.fault(victim, 0, kBase, fmt::format("stride={}; vítima vizinha corrompida", stride));
    }
  }
  return std::nullopt;
}

std::optional<RamFault> run_block_move(Run& r) {
  const std::size_t w = r.words();
  if (w < 4096) return std::nullopt;
  const std::size_t q = w / 4;
  std::uint32_t* p = r.buf().data();
  kernels::address_words(0, p, q);
  r.wrote();
  if (r.stopped()) return std::nullopt;
  std::memmove(p + 2 * q, p, q * sizeof(std::uint32_t));
  r.wrote();
  if (r.stopped()) return std::nullopt;
  // The copy against the words that were meant to be moved, made in registers as it is read.
  const auto [scan, want] = kernels::scan_address(p + 2 * q, 0, q, 0u);
  if (!scan.count) return std::nullopt;
  return r.fault(2 * q + scan.first, 0, want,
                 "relocação bloco baixo→alto divergiu; " + count_text(scan.count));
}

// The march tiles are far smaller than a last-level cache: each step writes its tile straight to
// memory, or every check would be served by the cache and the memory never read back.
std::optional<RamFault> run_march(Run& r) {
  const std::size_t w = r.words();
  std::uint32_t* p = r.buf().data();
  for (std::size_t s = 0; s < w; s += kChunkWords) {
    if (r.stopped()) return std::nullopt;
    const std::size_t n = std::min(kChunkWords, w - s);
    const struct {
      std::uint32_t v;
      const char* detail;
    } steps[] = {{0u, ""}, {0xFFFFFFFFu, "falha após w1"}, {0u, "falha após w0 final"}};
    for (const auto& step : steps) {
      kernels::fill_uncached(p + s, n, step.v);
      r.wrote();
      if (r.stopped()) return std::nullopt;
      if (auto f = check_value(r, s, n, step.v, step.detail)) return f;
    }
  }
  return std::nullopt;
}

std::optional<RamFault> run_march_full(Run& r) {
  constexpr std::size_t kTile = 131072;
  const std::size_t w = r.words();
  std::uint32_t* p = r.buf().data();
  // A stop shows as a fault-free step here; the tile loop then ends the pattern.
  auto fill_check = [&](std::size_t s, std::size_t n, std::uint32_t v,
                        const char* detail) -> std::optional<RamFault> {
    kernels::fill_uncached(p + s, n, v);
    r.wrote();
    if (r.stopped()) return std::nullopt;
    return check_value(r, s, n, v, detail);
  };
  for (std::size_t s = 0; s < w; s += kTile) {
    if (r.stopped()) return std::nullopt;
    const std::size_t n = std::min(kTile, w - s);
    if (auto f = fill_check(s, n, 0u, "↑ w0/r0")) return f;
    if (auto f = fill_check(s, n, 0xFFFFFFFFu, "↑ w1/r1")) return f;
    if (auto f = fill_check(s, n, 0u, "↓ w0 após ones")) return f;
    if (auto f = checker_on(r, s, n, 0xAAAAAAAAu, 0x55555555u, "checker; ", Write::to_memory)) {
      return f;
    }
    if (auto f = checker_on(r, s, n, 0x55555555u, 0xAAAAAAAAu, "invcheck; ", Write::to_memory)) {
      return f;
    }
    if (auto f = fill_check(s, n, 0u, "w0 final")) return f;
  }
  return std::nullopt;
}

std::optional<RamFault> run_mirror(Run& r) {
  const std::size_t w = r.words();
  if (w < 1024) return std::nullopt;
  const std::size_t h = w / 2;
  std::uint32_t* p = r.buf().data();
  kernels::address_words(0, p, h);
  r.wrote();
  if (r.stopped()) return std::nullopt;
  std::memcpy(p + h, p, h * sizeof(std::uint32_t));
  r.wrote();
  if (r.stopped()) return std::nullopt;
  // Against the first half as it now is: only the copy is judged here.
  const auto s = kernels::scan_words(p + h, p, h);
  if (!s.count) return std::nullopt;
  return r.fault(h + s.first, 0, p[s.first],
                 "cópia metade→metade divergiu; " + count_text(s.count));
}

std::optional<RamFault> run_bitfade(Run& r) {
  constexpr std::uint32_t kWord = 0xA5A5A5A5u;
  kernels::fill(r.buf().data(), r.words(), kWord);
  r.wrote();
  const double hold = std::max(0.2, r.bitfade_s());
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(hold));
  for (;;) {
    if (r.stopped()) return std::nullopt;
    const auto now = Clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50)));
  }
  return check_value(r, 0, r.words(), kWord,
                     fmt::format("hold {}s", common::format_fixed(hold, 0)));
}

bool nothing_between() { return true; }

// Words made from their own index (address, stuck: the mask 0 or all ones), written, then made
// again in registers as the check reads them.
std::optional<RamFault> run_indexed(Run& r, std::uint32_t mask) {
  auto make = [mask](std::size_t s, std::uint32_t* out, std::size_t n) {
    if (mask) {
      kernels::stuck_words(s, out, n);
    } else {
      kernels::address_words(s, out, n);
    }
  };
  const std::uint32_t* p = r.buf().data();
  auto check = [p, mask](std::size_t s, std::size_t n) {
    const auto made = kernels::scan_address(p + s, s, n, mask);
    return std::pair{made.scan, made.first_expected};
  };
  return run_chunked(r, make, check, nothing_between);
}

// Seeded uniform words; with `round_trip` the whole buffer is XORed twice with one mask between
// the writes and the check, which must bring every word back. The check makes the words again in
// registers as it reads them.
std::optional<RamFault> run_random(Run& r, bool round_trip) {
  kernels::UniformWords writer(r.seed32()), checker(r.seed32());
  auto write = [&](std::size_t, std::uint32_t* out, std::size_t n) { writer.fill(out, n); };
  const std::uint32_t* p = r.buf().data();
  auto check = [&](std::size_t s, std::size_t n) {
    const auto made = checker.scan(p + s, n);
    return std::pair{made.scan, made.first_expected};
  };
  if (!round_trip) return run_chunked(r, write, check, nothing_between);
  const std::uint32_t m = 0x5A5A5A5Au ^ r.seed32();
  auto xor_twice = [&] {
    for (int k = 0; k < 2; ++k) {
      if (r.stopped()) return false;
      kernels::xor_all(r.buf().data(), r.words(), m);
    }
    return !r.stopped();
  };
  return run_chunked(r, write, check, xor_twice, "round-trip XOR divergiu; ");
}

// Written from a table of the period, and checked against the same table in place: no word is
// made twice.
std::optional<RamFault> run_mod20(Run& r) {
  const auto table = mod20_table(r.seed32());
  auto write = [&](std::size_t s, std::uint32_t* out, std::size_t n) {
    for (std::size_t off = 0; off < n; off += kPieceWords) {
      const std::size_t m = std::min(kPieceWords, n - off);
      std::memcpy(out + off, table.data() + (s + off) % 20, m * sizeof(std::uint32_t));
    }
  };
  const std::uint32_t* p = r.buf().data();
  auto check = [&](std::size_t s, std::size_t n) {
    kernels::Scan total{0, n};
    std::uint32_t first_expected = 0;
    for (std::size_t off = 0; off < n; off += kPieceWords) {
      const std::size_t m = std::min(kPieceWords, n - off);
      const std::uint32_t* want = table.data() + (s + off) % 20;
      const auto scan = kernels::scan_words(p + s + off, want, m);
      if (scan.count && total.count == 0) {
        total.first = off + scan.first;
        first_expected = want[scan.first];
      }
      total.count += scan.count;
    }
    return std::pair{total, first_expected};
  };
  return run_chunked(r, write, check, nothing_between);
}

// One pattern: the key a run names it by, its display label and what runs it over the buffer.
struct Pattern {
  std::string_view key;
  std::string_view label;
  std::optional<RamFault> (*entry)(Run&);
};

// Every pattern, in the order PATTERN_LABELS shows them. A new pattern is its row here.
constexpr Pattern kPatterns[] = {
    {"solid0", "Sólido 0x00", [](Run& r) { return run_solid(r, 0u); }},
    {"solid1", "Sólido 0xFF", [](Run& r) { return run_solid(r, 0xFFFFFFFFu); }},
    {"checker", "Xadrez AAAA",
     [](Run& r) { return checker_on(r, 0, r.words(), 0xAAAAAAAAu, 0x55555555u); }},
    {"invcheck", "Xadrez 5555",
     [](Run& r) { return checker_on(r, 0, r.words(), 0x55555555u, 0xAAAAAAAAu); }},
    {"walk1", "Walking 1", [](Run& r) { return run_walk(r, false); }},
    {"walk0", "Walking 0", [](Run& r) { return run_walk(r, true); }},
    {"address", "Endereço", [](Run& r) { return run_indexed(r, 0u); }},
    {"stuck", "Stuck-address", [](Run& r) { return run_indexed(r, 0xFFFFFFFFu); }},
    {"random", "Aleatório", [](Run& r) { return run_random(r, false); }},
    {"mod20", "Módulo-20", run_mod20},
    {"stride", "Stride / coupling", run_stride},
    {"block_move", "Block-move", run_block_move},
    {"xor_compare", "XOR-compare", [](Run& r) { return run_random(r, true); }},
    {"march", "March C-lite", run_march},
    {"march_full", "March completo", run_march_full},
    {"mirror", "Espelho (Mirror)", run_mirror},
    {"bitfade", "Bit-fade", run_bitfade},
};

// The memory-controller load phase is no pattern, but its progress records carry a label too.
constexpr std::pair<std::string_view, std::string_view> kLoadPhaseLabel = {"imc_stress",
                                                                           "IMC / bandwidth"};

constexpr auto kLabels = [] {
  std::array<std::pair<std::string_view, std::string_view>, std::size(kPatterns) + 1> out{};
  for (std::size_t i = 0; i < std::size(kPatterns); ++i) {
    out[i] = {kPatterns[i].key, kPatterns[i].label};
  }
  out.back() = kLoadPhaseLabel;
  return out;
}();

}  // namespace

const std::span<const std::pair<std::string_view, std::string_view>> PATTERN_LABELS = kLabels;

std::optional<RamFault> run_pattern(std::span<std::uint32_t> buffer, std::string_view pattern,
                                    const PatternOptions& options) {
  const std::string key = common::to_lower(common::trim(pattern));
  const auto* known = std::find_if(std::begin(kPatterns), std::end(kPatterns),
                                   [&key](const Pattern& p) { return p.key == key; });
  if (known == std::end(kPatterns)) {
    return RamFault{key, 0, 0, 0, fmt::format("padrão desconhecido: {}", pattern)};
  }
  Run r(buffer, key, options);
  if (r.stopped()) return std::nullopt;
  return known->entry(r);
}

namespace detail {

std::optional<RamFault> uniform_fault(std::span<const std::uint32_t> words, std::uint32_t value,
                                      std::string_view pattern, std::string_view detail,
                                      std::uint64_t base_offset) {
  const auto s = kernels::scan_value(words.data(), words.size(), value);
  if (!s.count) return std::nullopt;
  return make_fault(pattern, s.first, base_offset, value, words[s.first],
                    detail.empty() ? count_text(s.count) : std::string(detail));
}

std::optional<RamFault> mismatch(std::span<const std::uint32_t> actual,
                                 std::span<const std::uint32_t> expected, std::string_view pattern,
                                 std::uint64_t base_offset) {
  const std::size_t n = std::min(actual.size(), expected.size());
  const auto s = kernels::scan_words(actual.data(), expected.data(), n);
  if (!s.count) return std::nullopt;
  return make_fault(pattern, s.first, base_offset, expected[s.first], actual[s.first],
                    count_text(s.count));
}

}  // namespace detail

}  // namespace orvo::engines
