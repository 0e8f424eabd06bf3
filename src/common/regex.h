// Thin PCRE2 wrapper. A Regex is compiled once (keep it in a function-local static or a member)
// and is then safe to use from any thread: each match call owns its match data. UTF mode with
// Unicode properties is always on, so \w, \b and case folding work on accented text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::common {

struct RegexMatch {
  // Group 0 is the whole match; an unset group has an empty text and set = false.
  struct Group {
    std::string text;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool set = false;
  };
  std::vector<Group> groups;
  const std::string& operator[](std::size_t i) const { return groups.at(i).text; }
  bool has(std::size_t i) const { return i < groups.size() && groups[i].set; }
};

class Regex {
 public:
  enum Flags : std::uint32_t { kNone = 0, kIgnoreCase = 1, kMultiline = 2, kDotAll = 4 };

  // Throws std::invalid_argument on a bad pattern: patterns are program constants.
  explicit Regex(std::string_view pattern, std::uint32_t flags = kNone);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  bool search(std::string_view subject) const;
  std::optional<RegexMatch> find(std::string_view subject, std::size_t start = 0) const;
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  // Whole-subject match.
  std::optional<RegexMatch> full_match(std::string_view subject) const;
  // Replaces every match with the literal text `with`.
  std::string replace_all(std::string_view subject, std::string_view with) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvo::common
