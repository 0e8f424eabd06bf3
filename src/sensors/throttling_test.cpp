/*
 * Feeds hand-made samples to a ThrottleAnalyzer one tick at a time and checks the state that each
 * update returns. The main test is a table of scripts, each run on a fresh analyzer, because the
 * analyzer counts consecutive ticks and remembers whether an episode is active. Three evidence
 * ticks in a row start an episode and three recovery ticks in a row end it, so the order and
 * number of ticks matter as much as their values. The smaller tests cover the clock ratio, a moved
 * temperature limit, event times, refused constructor arguments and the JSON text.
 */
#include "sensors/throttling.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace orvo::sensors {
namespace {

using Sev = ThrottleSeverity;
using Why = ThrottleReason;
using Tr = ThrottleTransition;
using OT = std::optional<Tr>;

// Lets a table row demand silence: a tick that returns an event where this stands fails.
constexpr auto kNone = std::nullopt;

// Samples on a 3,000 MHz CPU with a 90 °C limit unless a script says otherwise.
ThrottleSample load_at(double percent, std::optional<double> clock, double temp = 60.0,
                       std::optional<bool> on_ac = true, const char* warning = nullptr) {
  // Passing std::nullopt for clock or on_ac makes the reading unknown, which differs from leaving
  // on_ac out: that means plugged in. A null warning leaves adapter_warning at its default.
  ThrottleSample s;
  s.cpu_percent = percent;
  s.clock_mhz = clock;
  s.temp_c = temp;
  s.on_ac = on_ac;
  if (warning) s.adapter_warning = warning;
  return s;
}
// The clock stays unknown, so no ratio exists and the load alone decides: 20 counts as recovery,
// 99 counts as neither evidence nor recovery.
ThrottleSample only_load(double percent) {
  ThrottleSample s;
  s.cpu_percent = percent;
  return s;
}
// The load stays unknown. At 600 MHz the ratio is 600 / 3000 = 0.20, yet without a known load the
// tick counts as recovery and not as evidence.
ThrottleSample only_clock(double mhz) {
  ThrottleSample s;
  s.clock_mhz = mhz;
  return s;
}
const ThrottleSample kLow = load_at(95, 1500);     // ratio 0.50 under load: evidence
const ThrottleSample kSevere = load_at(100, 900);  // ratio 0.30: severe evidence
const ThrottleSample kBack = load_at(95, 2700);    // ratio 0.90: recovery
const ThrottleSample kHover = load_at(95, 2100);   // ratio 0.70: between the thresholds
const ThrottleSample kBlind = {};                  // nothing known

// One sample and the state expected right after it. prochot is compared on every tick, so its
// default of false is a demand; a null message skips the text check.
struct Tick {
  ThrottleSample in;
  bool active;
  Sev severity;
  Why reason;
  OT event;
  bool prochot = false;
  const char* message = nullptr;  // checked when given
};

// The ticks run in order on one analyzer, so each expected state depends on the ticks above it.
// max_clock is the divisor of the ratio: 2000 MHz is 0.67 of 3000 but 0.56 of 3600.
struct Script {
  const char* name;
  std::vector<Tick> ticks;
  double max_clock = 3000;
};

const char* const kIdle = "Sem evidência sustentada de throttling.";
// The 50 is kLow's ratio as a percentage, 1500 / 3000, so this text fits only ticks with that
// ratio.
const char* const kUndetermined50 =
    "Clock baixo sustentado sob carga (50%); causa não determinada pela telemetria disponível.";

// Both counters need an unbroken run. After kBack, kBack, kLow the episode is still active and the
// recovery count is back at zero, so the next kBack ticks count 1, 2, 3 and only the third returns
// recovered. kHover and kBlind break a run too, without adding to either side: after kLow, kLow,
// kHover it takes three more kLow ticks to get entered.
TEST(ThrottleAnalyzer, ScriptedTicks) {
  // While active, a new severity or reason is reported as changed, even on a recovery tick:
  // only_clock(600) turns the severity to severe and is also the second recovery in its run. Heat
  // counts from 5 °C below the limit, so with a limit of 90 a reading of 85 is thermal and 84.9 is
  // not. The processor-hot flag needs its own three severe ticks, so the third kSevere after a
  // moderate start returns changed though severity and reason stay as they were.
  const std::vector<Script> scripts = {
      {"idle samples never report",
       {{load_at(5, 3000), false, Sev::none, Why::none, kNone, false, kIdle},
        {load_at(90, 3000), false, Sev::none, Why::none, kNone},
        {kBlind, false, Sev::none, Why::none, kNone, false, kIdle},
        {load_at(30, 600), false, Sev::none, Why::none, kNone}}},
      {"third low tick enters moderate, undetermined",
       {{kLow, false, Sev::none, Why::none, kNone, false, kIdle},
        {kLow, false, Sev::none, Why::none, kNone},
        {kLow, true, Sev::moderate, Why::undetermined, Tr::entered, false, kUndetermined50},
        {kLow, true, Sev::moderate, Why::undetermined, kNone, false, kUndetermined50}}},
      {"third severe tick enters severe with the processor-hot sentence",
       {{kSevere, false, Sev::none, Why::none, kNone},
        {kSevere, false, Sev::none, Why::none, kNone},
        {kSevere, true, Sev::severe, Why::undetermined, Tr::entered, true,
         "Clock baixo sustentado sob carga (30%); causa não determinada pela telemetria "
         "disponível. PROCHOT provável (heurística); nenhum bit PROCHOT foi lido diretamente."}}},
      {"heat near the limit while active changes the reason",
       {{kLow, false, Sev::none, Why::none, kNone},
        {kLow, false, Sev::none, Why::none, kNone},
        {kLow, true, Sev::moderate, Why::undetermined, Tr::entered},
        {load_at(95, 1500, 85), true, Sev::moderate, Why::thermal, Tr::changed, false,
         "Clock baixo sustentado sob carga (50%); temperatura próxima do limite."},
        {load_at(95, 1500, 84.9), true, Sev::moderate, Why::undetermined, Tr::changed}}},
      {"only a false AC flag or a warning text is about power",
       {{load_at(95, 1500, 60, std::nullopt), false, Sev::none, Why::none, kNone},
        {load_at(95, 1500, 60, std::nullopt), false, Sev::none, Why::none, kNone},
        {load_at(95, 1500, 60, std::nullopt, ""), true, Sev::moderate, Why::undetermined,
         Tr::entered},
        {load_at(95, 1500, 60, false), true, Sev::moderate, Why::power, Tr::changed, false,
         "Clock baixo sustentado sob carga (50%); bateria ou alerta do adaptador."},
        {load_at(95, 1500, 60, true), true, Sev::moderate, Why::undetermined, Tr::changed},
        {load_at(95, 1500, 60, true, "Carregador fraco"), true, Sev::moderate, Why::power,
         Tr::changed},
        {load_at(95, 1500, 88, true, "Carregador fraco"), true, Sev::moderate,
         Why::thermal_and_power, Tr::changed, false,
         "Clock baixo sustentado sob carga (50%); temperatura próxima do limite e possível "
         "restrição de energia."}}},
      {"two recoveries then evidence stay active; three recoveries end it",
       {{kLow, false, Sev::none, Why::none, kNone},
        {kLow, false, Sev::none, Why::none, kNone},
        {kLow, true, Sev::moderate, Why::undetermined, Tr::entered},
        {kBack, true, Sev::moderate, Why::undetermined, kNone},
        {kBack, true, Sev::moderate, Why::undetermined, kNone},
        {kLow, true, Sev::moderate, Why::undetermined, kNone},
        {kBack, true, Sev::moderate, Why::undetermined, kNone},
        {kBack, true, Sev::moderate, Why::undetermined, kNone},
        {kBack, false, Sev::none, Why::none, Tr::recovered, false, kIdle},
        {kBack, false, Sev::none, Why::none, kNone}}},
      {"a clock between the thresholds under load resets both counters",
       {{kLow, false, Sev::none, Why::none, kNone},
        {kLow, false, Sev::none, Why::none, kNone},
        {kHover, false, Sev::none, Why::none, kNone},
        {kLow, false, Sev::none, Why::none, kNone},
        {kLow, false, Sev::none, Why::none, kNone},
        {kLow, true, Sev::moderate, Why::undetermined, Tr::entered},
        {kBack, true, Sev::moderate, Why::undetermined, kNone},
        {kBack, true, Sev::moderate, Why::undetermined, kNone},
        {kHover, true, Sev::moderate, Why::undetermined, kNone},
        {kBack, true, Sev::moderate, Why::undetermined, kNone},
        {kBack, true, Sev::moderate, Why::undetermined, kNone},
        {kBack, false, Sev::none, Why::none, Tr::recovered}}},
      {"a tick with neither load nor clock resets both counters",
       {{kLow, false, Sev::none, Why::none, kNone},
        {kLow, false, Sev::none, Why::none, kNone},
        {kBlind, false, Sev::none, Why::none, kNone},
        {kLow, false, Sev::none, Why::none, kNone},
        {kLow, false, Sev::none, Why::none, kNone},
        {kLow, true, Sev::moderate, Why::undetermined, Tr::entered},
        {kBack, true, Sev::moderate, Why::undetermined, kNone},
        {kBack, true, Sev::moderate, Why::undetermined, kNone},
        {kBlind, true, Sev::moderate, Why::undetermined, kNone, false,
         "Clock baixo sustentado sob carga; causa não determinada pela telemetria disponível."},
        {kBack, true, Sev::moderate, Why::undetermined, kNone},
        {kBack, true, Sev::moderate, Why::undetermined, kNone},
        {kBack, false, Sev::none, Why::none, Tr::recovered}}},
      {"a light load or a known clock with unknown load counts as recovery",
       {{kLow, false, Sev::none, Why::none, kNone},
        {kLow, false, Sev::none, Why::none, kNone},
        {kLow, true, Sev::moderate, Why::undetermined, Tr::entered},
        {only_load(20), true, Sev::moderate, Why::undetermined, kNone},
        {only_clock(600), true, Sev::severe, Why::undetermined, Tr::changed},
        {load_at(20, 600), false, Sev::none, Why::none, Tr::recovered}}},
      {"load known high with the clock unknown is neither evidence nor recovery",
       {{kLow, false, Sev::none, Why::none, kNone},
        {kLow, false, Sev::none, Why::none, kNone},
        {kLow, true, Sev::moderate, Why::undetermined, Tr::entered},
        {kBack, true, Sev::moderate, Why::undetermined, kNone},
        {kBack, true, Sev::moderate, Why::undetermined, kNone},
        {only_load(99), true, Sev::moderate, Why::undetermined, kNone},
        {kBack, true, Sev::moderate, Why::undetermined, kNone}}},
      {"NaN readings count as unknown",
       {{load_at(std::nan(""), std::nan("")), false, Sev::none, Why::none, kNone},
        {kLow, false, Sev::none, Why::none, kNone},
        {kLow, false, Sev::none, Why::none, kNone},
        {load_at(95, 1500, std::nan("")), true, Sev::moderate, Why::undetermined, Tr::entered},
        {load_at(std::nan(""), 3000), true, Sev::moderate, Why::undetermined, kNone}}},
      {"severity rises while active; the processor-hot flag waits for three severe ticks",
       {{kLow, false, Sev::none, Why::none, kNone},
        {kLow, false, Sev::none, Why::none, kNone},
        {kLow, true, Sev::moderate, Why::undetermined, Tr::entered},
        {kSevere, true, Sev::severe, Why::undetermined, Tr::changed, false},
        {kSevere, true, Sev::severe, Why::undetermined, kNone, false},
        {kSevere, true, Sev::severe, Why::undetermined, Tr::changed, true},
        {kLow, true, Sev::moderate, Why::undetermined, Tr::changed, false}}},
      {"a boost above the rated clock is recovery",
       {{load_at(95, 2000), false, Sev::none, Why::none, kNone},
        {load_at(95, 2000), false, Sev::none, Why::none, kNone},
        {load_at(95, 2000), true, Sev::moderate, Why::undetermined, Tr::entered},
        {load_at(100, 4200), true, Sev::moderate, Why::undetermined, kNone},
        {load_at(100, 4200), true, Sev::moderate, Why::undetermined, kNone},
        {load_at(100, 4200), false, Sev::none, Why::none, Tr::recovered}},
       3600},
  };
  for (const auto& script : scripts) {
    // A new analyzer for each script keeps counts and an active episode from leaking into the next
    // one. The limit of 90 is fixed here, and the 85 and 84.9 °C ticks rely on it.
    ThrottleAnalyzer a(script.max_clock, 90);
    int n = 0;
    for (const auto& t : script.ticks) {
      // Counted from 1, so the number in a failure message is the tick's position in its script.
      ++n;
      const auto st = a.update(t.in);
      // Stays in force until the end of this loop turn and adds script and tick to each failure
      // below. Without it a failed check would show only a line that all scripts share.
      SCOPED_TRACE(::testing::Message() << script.name << ", tick " << n);
      EXPECT_EQ(st.active, t.active);
      EXPECT_EQ(st.severity, t.severity);
      EXPECT_EQ(st.reason, t.reason);
      EXPECT_EQ(st.probable_prochot, t.prochot);
      // Wrapping the transition in OT gives both branches a common type; a bare transition and
      // std::nullopt have none.
      EXPECT_EQ(st.event ? OT(st.event->transition) : kNone, t.event);
      // The event repeats part of the state and must agree with it, also on recovered, where
      // active is false and severity and reason are none.
      if (st.event) {
        EXPECT_EQ(st.event->active, st.active);
        EXPECT_EQ(st.event->severity, st.severity);
        EXPECT_EQ(st.event->reason, st.reason);
        EXPECT_EQ(st.event->probable_prochot, st.probable_prochot);
      }
      if (t.message) {
        EXPECT_EQ(st.message, t.message);
      }
      // An inactive state must not hint at a cause, even while evidence is building up: the first
      // two kSevere ticks still leave probable_prochot false.
      if (!st.active) {
        EXPECT_FALSE(st.thermal || st.power_related || st.probable_prochot);
      }
    }
  }
}

// The ratio is held at zero from below but not capped at one: 4200 / 3600 stays at about 1.17,
// while -50 MHz becomes 0.
TEST(ThrottleAnalyzer, RatioIsClampedAndKeptWhenBoosting) {
  ThrottleAnalyzer a(3600);
  EXPECT_DOUBLE_EQ(*a.update({.clock_mhz = 4200.0}).clock_ratio, 4200.0 / 3600.0);
  EXPECT_EQ(*a.update({.clock_mhz = -50.0}).clock_ratio, 0.0);
  // Without a clock there is no ratio at all; the values from the two updates above are not
  // carried over.
  EXPECT_FALSE(a.update({.cpu_percent = 50.0}).clock_ratio.has_value());
}

TEST(ThrottleAnalyzer, LimitMovedByTheCallerTakesEffectAtOnce) {
  ThrottleAnalyzer a(3000, 100);
  const auto hot = load_at(95, 1500, 88);
  // Two silent ticks that build up the count, so the third one enters and has a reason to check.
  a.update(hot);
  a.update(hot);
  EXPECT_EQ(a.update(hot).reason, Why::undetermined);  // 88 < 100 - 5
  // The heat threshold drops from 95 to 85, so the same 88 °C sample now counts as near the limit.
  // The running episode survives the call, which is why the next event is changed and not a second
  // entered.
  a.set_temp_limit_c(90);
  const auto st = a.update(hot);
  EXPECT_TRUE(st.thermal);
  // ASSERT and not EXPECT, because the next line dereferences the event.
  ASSERT_TRUE(st.event);
  EXPECT_EQ(st.event->transition, Tr::changed);
}

TEST(ThrottleAnalyzer, EventCarriesTheGivenTimeOrNow) {
  ThrottleAnalyzer a(3000);
  // A copy, since kLow is const and shared with the other tests.
  auto s = kLow;
  // The quarter second is exact in a double, so any rounding on the way to the event would show.
  s.timestamp = 1700000000.25;
  a.update(s);
  a.update(s);
  EXPECT_DOUBLE_EQ(a.update(s).event->timestamp, 1700000000.25);

  ThrottleAnalyzer b(3000);
  // Read before the first update, so it is a lower bound for the time the analyzer takes itself
  // when a sample has no timestamp. The upper bound of 60 seconds leaves room for a slow machine
  // and still catches a wrong unit such as milliseconds.
  const double before =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  b.update(kLow);
  b.update(kLow);
  const double at = b.update(kLow).event->timestamp;
  EXPECT_GE(at, before);
  EXPECT_LT(at, before + 60);
}

TEST(ThrottleAnalyzer, RefusesMeaninglessClockOrLimit) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // Each row has one bad value, so the text shows which argument was refused. NaN has rows of its
  // own because every ordered comparison with it is false, and a check written as value <= 0 would
  // let it through. Infinity passes such a check too, but as a clock it would turn every finite
  // reading into a ratio of 0.
  const struct {
    double clock, limit;
    const char* what;
  } cases[] = {
      {0, 90, "max_clock_mhz must be greater than zero"},
      {-400, 90, "max_clock_mhz must be greater than zero"},
      {nan, 90, "max_clock_mhz must be greater than zero"},
      {inf, 90, "max_clock_mhz must be greater than zero"},
      {3000, 0, "temp_limit_c must be greater than zero"},
      {3000, -1, "temp_limit_c must be greater than zero"},
      {3000, nan, "temp_limit_c must be greater than zero"},
  };
  for (const auto& c : cases) {
    try {
      ThrottleAnalyzer a(c.clock, c.limit);
      // Reached only when the constructor did not throw. An exception of another type is not
      // caught below and fails the test as well.
      ADD_FAILURE() << "accepted " << c.clock << " / " << c.limit;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.what);
    }
  }
  // The bounds ask for more than zero, not for a plausible machine.
  EXPECT_NO_THROW(ThrottleAnalyzer(1, 1));
}

TEST(ThrottleAnalyzer, JsonFormKeepsFieldOrderAndTexts) {
  ThrottleAnalyzer a(3000);
  // Running on battery at 60 °C sets power_related but not thermal, so swapping the two flags in
  // the output would be noticed.
  auto s = load_at(95, 1500, 60, false);
  // A fixed time keeps the expected text the same on each run; without it the event would carry
  // the current time.
  s.timestamp = 12.5;
  a.update(s);
  a.update(s);
  EXPECT_EQ(common::dump(to_json(a.update(s))),
            R"({"active": true, "severity": "moderate", "clock_ratio": 0.5, "reason": "power", )"
            R"("probable_prochot": false, "thermal": false, "power_related": true, )"
            R"("message": "Clock baixo sustentado sob carga (50%); bateria ou alerta do )"
            R"(adaptador.", "event": {"timestamp": 12.5, "transition": "entered", "active": )"
            R"(true, "severity": "moderate", "reason": "power", "probable_prochot": false}})");
  // A fourth equal tick changes nothing, so there is no event and the field reads null.
  EXPECT_EQ(common::dump(to_json(a.update(s))["event"]), "null");
}

}  // namespace
}  // namespace orvo::sensors
