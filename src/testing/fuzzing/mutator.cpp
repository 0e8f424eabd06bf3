#include "testing/fuzzing/mutator.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace orvo::testing::fuzzing {
namespace {

// Bytes that delimit or steer the formats the parsers read (JSON, CSV, key: value lines, XML).
constexpr char kSpecialBytesText[] = "\0\xff\x7f\x80\n\r\t \"\\,:;={}[]<>-.0123456789eE/";
constexpr std::string_view kSpecialBytes{kSpecialBytesText, sizeof kSpecialBytesText - 1};

// Numbers at the edges of the types a parser might convert into.
constexpr std::array<std::string_view, 20> kNumbers = {
    "0",
    "-0",
    "-1",
    "255",
    "65536",
    "2147483648",
    "-2147483649",
    "4294967296",
    "9223372036854775807",
    "-9223372036854775809",
    "18446744073709551616",
    "99999999999999999999999999999999",
    "1e308",
    "-1e309",
    "1e-400",
    "0.000000001",
    "NaN",
    "inf",
    "0x7fffffff",
    "",
};

// Byte sequences that are not valid UTF-8, or are byte order marks.
constexpr std::array<std::string_view, 8> kOddText = {
    "\xc3",     "\xe2\x82", "\xf0\x9f\x98", "\xed\xa0\x80",
    "\xc0\xaf", "\xff\xfe", "\xef\xbb\xbf", "\xf4\x90\x80\x80",
};

constexpr std::size_t kRecent = 64;

}  // namespace

std::uint64_t Prng::next() {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::size_t Prng::below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

Mutator::Mutator(std::vector<std::string> corpus, std::uint64_t seed, std::size_t max_len)
    : corpus_(std::move(corpus)), rng_(seed), max_len_(max_len) {
  if (corpus_.empty()) corpus_.emplace_back();
  for (auto& s : corpus_) {
    if (s.size() > max_len_) s.resize(max_len_);
  }
}

const std::string& Mutator::other_seed() { return corpus_[rng_.below(corpus_.size())]; }

std::string Mutator::next() {
  std::string s =
      (recent_.empty() || rng_.below(2) == 0) ? other_seed() : recent_[rng_.below(recent_.size())];
  // Mostly one or two edits, now and then many.
  const std::size_t edits = rng_.below(8) == 0 ? 1 + rng_.below(16) : 1 + rng_.below(2);
  for (std::size_t i = 0; i < edits; ++i) mutate_once(s);
  if (s.size() > max_len_) s.resize(max_len_);
  if (recent_.size() < kRecent) {
    recent_.push_back(s);
  } else {
    recent_[recent_next_] = s;
    recent_next_ = (recent_next_ + 1) % kRecent;
  }
  return s;
}

void Mutator::replace_number(std::string& s) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const std::size_t start = rng_.below(s.size());
  const auto first =
      std::find_if(s.begin() + static_cast<std::ptrdiff_t>(start), s.end(), is_digit);
  if (first == s.end()) {
    s.insert(start, kNumbers[rng_.below(kNumbers.size())]);
    return;
  }
  const auto last = std::find_if_not(first, s.end(), is_digit);
  s.replace(first, last, kNumbers[rng_.below(kNumbers.size())]);
}

void Mutator::mutate_once(std::string& s) {
  const std::size_t n = s.size();
  const auto pos = [&] { return rng_.below(n); };
  const auto span = [&](std::size_t at) {
    return 1 + rng_.below(std::min<std::size_t>(n - at, 64));
  };
  switch (rng_.below(12)) {
    case 0:  // flip one bit
      if (n) {
        const std::size_t at = pos();
        s[at] = static_cast<char>(s[at] ^ (1u << rng_.below(8)));
      }
      return;
    case 1:  // any byte
      if (n) s[pos()] = static_cast<char>(rng_.below(256));
      return;
    case 2:  // a byte the formats give meaning to
      if (n) s[pos()] = kSpecialBytes[rng_.below(kSpecialBytes.size())];
      return;
    case 3: {  // insert a few bytes, random or one repeated
      const std::size_t count = 1 + rng_.below(8);
      const bool same = rng_.below(2) == 0;
      const char fill = kSpecialBytes[rng_.below(kSpecialBytes.size())];
      std::string bytes;
      for (std::size_t i = 0; i < count; ++i) {
        bytes += same ? fill : static_cast<char>(rng_.below(256));
      }
      s.insert(rng_.below(n + 1), bytes);
      return;
    }
    case 4:  // delete a range
      if (n) {
        const std::size_t at = pos();
        s.erase(at, span(at));
      }
      return;
    case 5:  // copy a range elsewhere
      if (n) {
        const std::size_t at = pos();
        const std::string chunk = s.substr(at, span(at));
        s.insert(rng_.below(n + 1), chunk);
      }
      return;
    case 6: {  // this input's head on another seed's tail
      const std::string& other = other_seed();
      s = s.substr(0, rng_.below(n + 1)) + other.substr(rng_.below(other.size() + 1));
      return;
    }
    case 7: {  // a piece of another seed inserted
      const std::string& other = other_seed();
      if (other.empty()) return;
      const std::size_t at = rng_.below(other.size());
      s.insert(rng_.below(n + 1),
               other.substr(at, 1 + rng_.below(std::min<std::size_t>(other.size() - at, 256))));
      return;
    }
    case 8:  // cut short
      s.resize(rng_.below(n + 1));
      return;
    case 9:
      replace_number(s);
      return;
    case 10:  // broken UTF-8 or a byte order mark
      s.insert(rng_.below(n + 1), kOddText[rng_.below(kOddText.size())]);
      return;
    default:  // swap two bytes
      if (n > 1) std::swap(s[pos()], s[pos()]);
      return;
  }
}

}  // namespace orvo::testing::fuzzing
