// The process list's contract, with this test binary as the listed program (see
// seam_main_test.cpp): closing an application by id is only safe while the id, the name and the
// start stamp still describe the process the operator chose, so the stamp must stay with its
// process and a process that has ended must be neither found nor ended again.
#include "platform/processes.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "testing/test_util.h"

namespace orvo::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A copy of this binary that tells its id and sleeps until it is ended (at most 60 s).
class SleepingChild {
 public:
  SleepingChild() {
    const auto file = dir_ / "pid";
    runner_ = std::thread([file] {
      RunOptions o;
      o.timeout = 60s;
      run_process({executable_path().string(), "--orvo-seam-child", "pid", file.string(), "60000"},
                  o);
    });
    for (int i = 0; i < 500 && !pid_; ++i) {
      if (const auto text = read_file(file); text && !text->empty() && text->back() == '\n') {
        pid_ = std::stol(*text);
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
  }
  ~SleepingChild() {
    if (pid_ && runner_.joinable()) kill_process(*pid_);
    join();
  }
  SleepingChild(const SleepingChild&) = delete;
  SleepingChild& operator=(const SleepingChild&) = delete;

  long pid() const { return pid_.value_or(0); }
  // Waits for the runner, which reaps the child once it has ended.
  void join() {
    if (runner_.joinable()) runner_.join();
  }

 private:
  testing::TempDir dir_;
  std::thread runner_;
  std::optional<long> pid_;
};

std::optional<ProcessInfo> listed(long pid) {
  const auto all = list_processes();
  if (!all) return std::nullopt;
  for (const auto& p : *all) {
    if (p.pid == pid) return p;
  }
  return std::nullopt;
}

TEST(Processes, AProcessIsListedByNameWithAStampThatStaysItsOwn) {
  const SleepingChild first;
  ASSERT_GT(first.pid(), 0) << "the child did not start";
  const auto info = process_info(first.pid());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pid, first.pid());
  EXPECT_EQ(info->name, executable_path().filename().string());
  EXPECT_NE(info->start_time, 0u);
  EXPECT_TRUE(info->rss_bytes && *info->rss_bytes > 0);

  const auto in_list = listed(first.pid());
  ASSERT_TRUE(in_list) << "not in the list";
  EXPECT_EQ(in_list->name, info->name);
  EXPECT_EQ(in_list->start_time, info->start_time);
  std::this_thread::sleep_for(100ms);  // past the coarsest clock a stamp is taken from
  EXPECT_EQ(process_info(first.pid())->start_time, info->start_time) << "the stamp moved";

  const SleepingChild later;
  ASSERT_GT(later.pid(), 0);
  const auto other = process_info(later.pid());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->name, info->name);
  EXPECT_NE(other->start_time, info->start_time) << "two processes share a stamp";
  EXPECT_FALSE(wait_process_exit(first.pid(), 0.2)) << "a running process was said to have ended";
}

TEST(Processes, AnEndedProcessIsGoneAndCannotBeEndedAgain) {
  const std::vector<std::pair<const char*, std::function<std::string(long)>>> enders = {
      {"terminate", terminate_process}, {"kill", kill_process}};
  for (const auto& [how, end] : enders) {
    SCOPED_TRACE(how);
    SleepingChild child;
    ASSERT_GT(child.pid(), 0);
    EXPECT_EQ(end(child.pid()), "");
    child.join();
    EXPECT_TRUE(wait_process_exit(child.pid(), 10.0));
    EXPECT_FALSE(process_info(child.pid())) << "an ended process is still found";
    EXPECT_FALSE(listed(child.pid())) << "an ended process is still listed";
    EXPECT_NE(terminate_process(child.pid()), "") << "an ended process was ended again";
  }
}

TEST(Processes, TheMachinesMemoryIsRead) {
  const auto m = read_memory_status();
  ASSERT_TRUE(m);
  EXPECT_GT(m->total_bytes, 0u);
  EXPECT_LE(m->available_bytes, m->total_bytes);
}

}  // namespace
}  // namespace orvo::platform
