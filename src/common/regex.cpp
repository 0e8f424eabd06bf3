#include "common/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace orvo::common {

struct Regex::Impl {
  pcre2_code* code = nullptr;
  ~Impl() { pcre2_code_free(code); }
};

Regex::Regex(std::string_view pattern, std::uint32_t flags) : impl_(std::make_unique<Impl>()) {
  std::uint32_t opts = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & kIgnoreCase) opts |= PCRE2_CASELESS;
  if (flags & kMultiline) opts |= PCRE2_MULTILINE;
  if (flags & kDotAll) opts |= PCRE2_DOTALL;
  int err = 0;
  PCRE2_SIZE off = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), opts,
                              &err, &off, nullptr);
  if (!impl_->code) {
    PCRE2_UCHAR msg[256];
    pcre2_get_error_message(err, msg, sizeof msg);
    throw std::invalid_argument("regex: " + std::string(reinterpret_cast<char*>(msg)) + " at " +
                                std::to_string(off) + " in " + std::string(pattern));
  }
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // optional speed-up; failure is harmless
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

namespace {
std::optional<RegexMatch> match_at(pcre2_code* code, std::string_view subject, std::size_t start,
                                   std::uint32_t options) {
  if (start > subject.size()) return std::nullopt;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                             start, options, md, nullptr);
  std::optional<RegexMatch> out;
  if (rc > 0) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    const std::uint32_t n = pcre2_get_ovector_count(md);
    RegexMatch m;
    m.groups.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (ov[2 * i] == PCRE2_UNSET) continue;
      auto& g = m.groups[i];
      g.begin = ov[2 * i];
      g.end = ov[2 * i + 1];
      g.set = true;
      g.text = std::string(subject.substr(g.begin, g.end - g.begin));
    }
    out = std::move(m);
  }
  pcre2_match_data_free(md);
  return out;
}
}  // namespace

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t start) const {
  return match_at(impl_->code, subject, start, 0);
}

bool Regex::search(std::string_view subject) const { return find(subject).has_value(); }

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> out;
  std::size_t pos = 0;
  while (pos <= subject.size()) {
    auto m = find(subject, pos);
    if (!m) break;
    const auto& g = m->groups[0];
    pos = g.end > g.begin ? g.end : g.end + 1;
    out.push_back(std::move(*m));
  }
  return out;
}

std::optional<RegexMatch> Regex::full_match(std::string_view subject) const {
  return match_at(impl_->code, subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::string Regex::replace_all(std::string_view subject, std::string_view with) const {
  std::string out;
  std::size_t last = 0;
  for (const auto& m : find_all(subject)) {
    out.append(subject.substr(last, m.groups[0].begin - last));
    out.append(with);
    last = m.groups[0].end;
  }
  out.append(subject.substr(last));
  return out;
}

}  // namespace orvo::common
