// Tests only: a stand-in smartctl, a real executable script whose answers change from call to
// call. Each action (a JSON reading, a self-test start, an abort, a text report) has its own
// list of answers; every call takes the next one and the last one repeats. Every call's
// arguments are logged.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "diskevents/smart_logs.h"
#include "platform/files.h"
#include "testing/test_util.h"

namespace orvo::diskevents::testsupport {

struct Answer {
  std::string out;
  int rc = 0;
  std::string err;
  double hang_s = 0;  // sleeps this long before answering
};

inline Answer json_answer(const common::Json& report, int rc = 0) {
  return {common::dump(report), rc, "", 0};
}

inline Answer file_answer(const std::filesystem::path& file, int rc = 0) {
  return {platform::read_file(file).value_or(""), rc, "", 0};
}

class ScriptedSmartctl {
 public:
  explicit ScriptedSmartctl(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    const std::string d = "'" + dir_.string() + "'";
    testing::write_script(path(), "D=" + d + R"sh(
printf '%s\n' "$*" >> "$D/calls.log"
case " $* " in
  *" -t "*) a=start ;;
  *" -X "*) a=abort ;;
  *" -j "*) a=read ;;
  *" -a "*) a=text ;;
  *) a=other ;;
esac
n=$(cat "$D/$a.count" 2>/dev/null || echo 0)
n=$((n + 1))
echo "$n" > "$D/$a.count"
last=$(cat "$D/$a.max" 2>/dev/null || echo 0)
[ "$last" -eq 0 ] && exit 1
[ "$n" -gt "$last" ] && n=$last
f="$D/$a.$n"
[ -f "$f.sleep" ] && sleep "$(cat "$f.sleep")"
cat "$f.out"
[ -f "$f.err" ] && cat "$f.err" >&2
exit "$(cat "$f.rc")"
)sh");
  }

  // action: "read", "start", "abort" or "text".
  ScriptedSmartctl& on(const std::string& action, const std::vector<Answer>& answers) {
    for (std::size_t i = 0; i < answers.size(); ++i) {
      const auto base = dir_ / (action + "." + std::to_string(i + 1));
      testing::write_text(base.string() + ".out", answers[i].out);
      testing::write_text(base.string() + ".rc", std::to_string(answers[i].rc));
      if (!answers[i].err.empty()) testing::write_text(base.string() + ".err", answers[i].err);
      if (answers[i].hang_s > 0) {
        testing::write_text(base.string() + ".sleep", std::to_string(answers[i].hang_s));
      }
    }
    testing::write_text(dir_ / (action + ".max"), std::to_string(answers.size()));
    return *this;
  }

  std::filesystem::path path() const { return dir_ / "smartctl"; }

  // The argument lines of every call so far, the program itself left out.
  std::vector<std::string> calls() const {
    const auto text = platform::read_file(dir_ / "calls.log");
    return text ? common::split_lines(*text) : std::vector<std::string>{};
  }

  SmartToolOptions options(bool windows = false) const {
    const auto p = path();
    SmartToolOptions o;
    o.smartctl_path = [p] { return std::optional(p); };
    o.windows = windows;
    return o;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace orvo::diskevents::testsupport
