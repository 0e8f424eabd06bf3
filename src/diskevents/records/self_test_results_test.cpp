#include "diskevents/records/self_test_results.h"

#include <gtest/gtest.h>

#include "diskevents/records/round_trip_test_util.h"

namespace orvo::diskevents {
namespace {

using common::Json;
using records_test::expect_round_trip;
using Outcome = SelfTestRunResult::Outcome;

TEST(SelfTestRecords, StartPollAndAbortWriteTheirKeysByState) {
  SelfTestStartResult refused;
  refused.model = "Sabrent Rocket 4.0 1TB";
  refused.serial = "6D11";  // kept, but written only once the test started
  refused.message = "Não iniciou o self-test";
  EXPECT_EQ(
      common::dump(to_json(refused)),
      R"({"ok": false, "started": false, "kind": "short", "model": "Sabrent Rocket 4.0 1TB", )"
      R"("message": "Não iniciou o self-test"})");
  SelfTestStartResult started = refused;
  started.ok = started.started = true;
  started.kind = "long";
  started.device = "/dev/nvme0";
  started.raw_tail = "Testing has begun.";
  EXPECT_EQ(to_json(started).size(), 8u);
  expect_round_trip(started, selftest_start_from_json);

  SelfTestPollResult running;
  running.ok = running.in_progress = true;
  running.status_pt = "Em andamento";
  running.percent = 10;
  running.latest = SelfTestEntry{"Short offline",
                                 "Completed without error",
                                 "OK — sem erro",
                                 1708,
                                 std::nullopt,
                                 false,
                                 "ATA"};
  SelfTestPollResult done;
  done.ok = done.completed = done.failed = true;
  done.kind = "Short offline";
  EXPECT_FALSE(to_json(running).contains("completed"));
  EXPECT_EQ(to_json(done)["kind"], "Short offline");
  for (const auto& p : {running, done, SelfTestPollResult{}}) {
    expect_round_trip(p, selftest_poll_from_json);
  }

  const SelfTestAbortResult abort{true, "WDC WD140EDFZ", "Self-test abortado."};
  EXPECT_EQ(common::dump(to_json(abort)),
            R"({"ok": true, "model": "WDC WD140EDFZ", "message": "Self-test abortado."})");
  expect_round_trip(abort, selftest_abort_from_json);
}

TEST(SelfTestRunJson, KeysFollowTheOutcome) {
  SelfTestRunResult base;
  base.kind = "short";
  base.message = "m";
  base.start.ok = true;
  base.start.started = true;
  struct Case {
    Outcome outcome;
    bool with_poll;
    const char* keys;
  };
  const Case cases[] = {
      {Outcome::not_started, false,
       R"js(["ok", "kind", "this_run", "failed", "skipped", "message", "start"])js"},
      {Outcome::stopped, false,
       R"js(["ok", "kind", "this_run", "failed", "stopped", "message", "start", "poll"])js"},
      {Outcome::finished, true,
       R"js(["ok", "kind", "this_run", "failed", "stopped", "skipped", "message", "start", "poll",
           "latest"])js"},
      {Outcome::opaque, true,
       R"js(["ok", "kind", "this_run", "failed", "stopped", "skipped", "opaque", "message",
           "start", "poll"])js"},
      {Outcome::timed_out, true,
       R"js(["ok", "kind", "this_run", "failed", "timeout", "message", "start", "poll"])js"},
  };
  for (const auto& c : cases) {
    auto r = base;
    r.outcome = c.outcome;
    if (c.with_poll) r.poll = SelfTestPollResult{};
    if (c.outcome == Outcome::finished) r.latest = SelfTestEntry{};
    const auto j = to_json(r);
    SCOPED_TRACE(common::dump(j));
    Json keys = Json::array();
    for (const auto& item : j.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, Json::parse(c.keys));
    if (c.outcome == Outcome::stopped) {
      EXPECT_EQ(j["poll"], Json::object());
    }
    expect_round_trip(r, selftest_run_from_json);
  }
  const auto skipped =
      SelfTestRunResult::skipped("Self-test Short pulado — nenhuma unidade interna encontrada.");
  EXPECT_EQ(
      common::dump(to_json(skipped)),
      R"js({"ok": false, "skipped": true, "this_run": true, "failed": false, "kind": "short", )js"
      R"js("message": "Self-test Short pulado — nenhuma unidade interna encontrada."})js");
  expect_round_trip(skipped, selftest_run_from_json);
}

TEST(SelfTestRecords, RunReadsWhatOtherWritersLeft) {
  // A result marked as not of this run keeps that mark.
  auto r = SelfTestRunResult::skipped("m");
  r.this_run = false;
  expect_round_trip(r, selftest_run_from_json);
  const auto odd = selftest_run_from_json(Json::parse(
      R"({"failed": "yes", "stopped": 1, "timeout": true, "poll": {}, "start": [], "kind": 3})"));
  EXPECT_EQ(odd.outcome, Outcome::timed_out);
  EXPECT_FALSE(odd.failed);
  EXPECT_FALSE(odd.poll);  // an empty poll is no poll
  EXPECT_EQ(odd.kind, "short");
  EXPECT_EQ(selftest_run_from_json(Json::parse("null")), SelfTestRunResult{});
}

}  // namespace
}  // namespace orvo::diskevents
