#include "sensors/sensor_probe_elevation.h"

#include <gtest/gtest.h>

namespace orvo::sensors::sensor_probe {
namespace {
namespace fs = std::filesystem;

// How the C runtime and CommandLineToArgvW split a command line: backslashes are literal unless
// they precede a quote, 2n of them before a quote give n and open or close quoting, 2n+1 give n
// and a literal quote.
std::vector<std::string> split_windows(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t slashes = 0;
      while (i < line.size() && line[i] == '\\') ++slashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(slashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

TEST(Relaunch, EveryArgumentIsQuotedByTheWindowsRules) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, ""},
      {{"plain"}, "\"plain\""},
      {{"two words", "x"}, "\"two words\" \"x\""},
      {{""}, "\"\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"C:\\Oficina\\"}, "\"C:\\Oficina\\\\\""},
      {{"C:\\Program Files\\Orvo\\", "--next"}, "\"C:\\Program Files\\Orvo\\\\\" \"--next\""},
      {{"a\\\\\"b"}, "\"a\\\\\\\\\\\"b\""},
      {{"back\\slash"}, "\"back\\slash\""},
      {{"ação"}, "\"ação\""},
  };
  for (const auto& [args, line] : cases) {
    EXPECT_EQ(relaunch_parameters(args), line);
    EXPECT_EQ(split_windows(relaunch_parameters(args)), args) << line;
  }
}

TEST(Relaunch, EnsureAdmin) {
  struct Case {
    bool admin;
    std::optional<std::string> no_elevate;
    bool accepted;
    bool goes_on;
    bool asked;
  };
  const Case cases[] = {
      {true, std::nullopt, true, true, false},  {false, "1", true, true, false},
      {false, "0", true, false, true},          {false, std::nullopt, true, false, true},
      {false, std::nullopt, false, true, true},
  };
  for (const auto& c : cases) {
    bool asked = false;
    ElevationEnv env;
    env.is_admin = [&] { return c.admin; };
    env.get_env = [&](const char* name) {
      EXPECT_STREQ(name, "ORVO_STRESS_NO_ELEVATE");
      return c.no_elevate;
    };
    env.executable = [] { return fs::path("/opt/orvo/OrvoDozoriRired"); };
    env.run_elevated = [&](const fs::path& exe, const std::string& params, const fs::path& cwd) {
      asked = true;
      EXPECT_EQ(exe, fs::path("/opt/orvo/OrvoDozoriRired"));
      EXPECT_EQ(params, "\"--a b\" \"C:\\\\\"");
      EXPECT_EQ(cwd, fs::path("/opt/orvo"));
      return c.accepted;
    };
    EXPECT_EQ(ensure_admin({"--a b", "C:\\"}, env), c.goes_on);
    EXPECT_EQ(asked, c.asked);
  }
}

}  // namespace
}  // namespace orvo::sensors::sensor_probe
