// The progress model of the progress chart without a window, on fake clocks.
#include "base/ui/qv_ProgressChart.Model.h"
#include "platform/Dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <thread>

using namespace vesk::base;
using Model = Tqv_ProgressChartModel;

namespace {

// TDateTime counts days, so one second is 1/86400; dividing a duration by it gives seconds.
constexpr double Second = 1.0 / 86400;

// Stands in for both time sources of the chart: a millisecond counter and a date value in days.
// Advance moves them by the same amount, so measured durations and calculated end times fit
// together; between calls time stands still.
struct FakeClock : Tqv_ProgressChartClock {
  int64_t ms = 1'000'000;
  TDateTime now = 46000.5; // a fixed "now"
  int64_t Milliseconds() const override { return ms; }
  TDateTime Now() const override { return now; }
  void Advance(int64_t milliseconds) {
    ms += milliseconds;
    now += double(milliseconds) / 86400000.0;
  }
};

// Records the calls a chart makes on its painters; leaves the chart when it goes.
struct RecordingPainter : Iqv_ProgressChartPainter {
  std::vector<std::string> calls;
  std::thread::id positionThread;
  Model *chart = nullptr;
  void AttachTo(Model &m) {
    chart = &m;
    m.AttachPainter(this);
  }
  ~RecordingPainter() override {
    if (chart) chart->PainterDestroyed(this);
  }
  void SetViewOptions(Tqv_ProgressChartViewOptions) override { calls.push_back("SetViewOptions"); }
  void SetProgressChart(Tqv_ProgressChart *) override {}
  void SetAutoHeight(bool) override { calls.push_back("SetAutoHeight"); }
  // Forgets the chart, which is going away; otherwise the destructor would call into a destroyed
  // model.
  void DetachChart() override {
    calls.push_back("DetachChart");
    chart = nullptr;
  }
  void PaintNow() override { calls.push_back("PaintNow"); }
  void Invalidate() override { calls.push_back("Invalidate"); }
  void Update() override { calls.push_back("Update"); }
  void LayoutChanged() override { calls.push_back("LayoutChanged"); }
  void ChartReset() override { calls.push_back("ChartReset"); }
  void PositionChanged() override {
    calls.push_back("PositionChanged");
    positionThread = std::this_thread::get_id();
  }
};

// clock is declared before chart so that it is destroyed after it; the chart is given a pointer to
// it.
struct ProgressModel : ::testing::Test {
  FakeClock clock;
  Model chart;
  ProgressModel() { chart.SetClock(&clock); }
};

TEST_F(ProgressModel, StartsIdleWithTheInitialValues) {
  EXPECT_EQ(chart.Min(), 1);
  EXPECT_EQ(chart.Max(), 100);
  // Lies below Min: the 0 stays until the first SetPosition, which limits to Min and Max.
  EXPECT_EQ(chart.Position(), 0);
  EXPECT_EQ(chart.Caption(), "Fortschritt");
  EXPECT_EQ(chart.ViewOptions().SetValue(), 99069u);
  EXPECT_EQ(chart.ProgressionsFaktor(), 10);
  EXPECT_DOUBLE_EQ(chart.LineHeightPercent(), 1.1);
  EXPECT_EQ(chart.EffectiveChartColor(), TColor(0xC0DCC0));
}

TEST_F(ProgressModel, MaxEqualToMinKeepsEverythingAtZero) {
  // The range is 0 here, so a fraction would divide by zero; the model gives 0 for the fractions
  // and the duration instead.
  chart.Reset(false, 5, 5);
  clock.Advance(10'000);
  chart.SetPosition(5);
  EXPECT_EQ(chart.Position(), 5);
  EXPECT_EQ(chart.PercentReal(), 0);
  EXPECT_EQ(chart.PercentTime(), 0);
  EXPECT_EQ(chart.EstimatedDuration(), 0);
}

// Positions are limited on both sides; the speed's amount is taken between the limited positions.
TEST_F(ProgressModel, PositionsAreLimitedOnBothSides) {
  chart.Reset(false, -1, -1); // Min 1, position 0 below it
  chart.SetPosition(150);
  EXPECT_EQ(chart.Position(), 100);
  EXPECT_EQ(chart.Points().Total(), 99); // from the limited old position 1
  EXPECT_DOUBLE_EQ(chart.PercentReal(), 1.0);
  chart.SetPosition(-5);
  EXPECT_EQ(chart.Position(), 1);
  EXPECT_EQ(chart.Points().Total(), 99); // backwards adds nothing
  chart.SetMin(200);                     // Min above Max: Min wins
  chart.SetPosition(150);
  EXPECT_EQ(chart.Position(), 200);
}

TEST_F(ProgressModel, ResetKeepsTheBoundGivenAsMinusOneAndTellsThePainters) {
  RecordingPainter painter;
  painter.AttachTo(chart);
  chart.SetPosition(40);
  // Drops what attaching and SetPosition recorded, so the list below holds the calls of Reset
  // alone, in their order.
  painter.calls.clear();
  clock.Advance(5000);
  chart.Reset(true, -1, 500);
  EXPECT_EQ(chart.Min(), 1);
  EXPECT_EQ(chart.Max(), 500);
  EXPECT_EQ(chart.Position(), 0);
  EXPECT_FALSE(chart.PositionSet());
  EXPECT_EQ(chart.StartTime(), clock.now);
  EXPECT_EQ(chart.StopwatchMilliseconds(), 0);
  EXPECT_EQ(chart.Points().Total(), 0);
  EXPECT_EQ(painter.calls,
            (std::vector<std::string>{"LayoutChanged", "Invalidate", "ChartReset", "PaintNow"}));

  // Setting a bound alone neither limits the position nor recomputes the fractions.
  chart.SetPosition(250);
  chart.SetMax(100);
  EXPECT_EQ(chart.Position(), 250);
  // Still the value computed with Max 500: (250 - 1) / (500 - 1).
  EXPECT_DOUBLE_EQ(chart.PercentReal(), 249.0 / 499.0);
  EXPECT_TRUE(chart.PositionSet());
}

TEST_F(ProgressModel, ProgressionsFaktorBendsTheTimeFraction) {
  // With p as the real fraction and f as the factor limited to 100, the results follow p - p * (1
  // - p) * f / 100. For p = 0.3 the product p * (1 - p) is 0.21, so 100 gives 0.09, -100 gives
  // 0.51, and 300 counts as 100.
  struct Case {
    int faktor;
    double percentTime;
  } cases[] = {{0, 0.3}, {100, 0.09}, {-100, 0.51}, {10, 0.3 + 0.3 * 0.7 * -0.1}, {300, 0.09}};
  chart.Reset(false, 0, 100);
  chart.SetPosition(30);
  for (const auto &c : cases) {
    chart.SetProgressionsFaktor(c.faktor);
    EXPECT_NEAR(chart.PercentTime(), c.percentTime, 1e-12) << c.faktor;
    EXPECT_DOUBLE_EQ(chart.PercentReal(), 0.3);
  }
  chart.SetProgressionsFaktor(10);
  chart.SetPosition(50);
  EXPECT_DOUBLE_EQ(chart.PercentTime(), 0.475); // half the range counts as 47.5 % of the time
}

TEST_F(ProgressModel, EstimatesTheDurationEndAndRemainingTime) {
  chart.SetProgressionsFaktor(0);
  chart.Reset(false, 0, 100);
  const TDateTime start = clock.now;
  // One hour for a quarter of the range means 4 hours in all and 3 still to go. Factor 0 makes the
  // time fraction equal to the real one.
  clock.Advance(3600'000);
  chart.SetPosition(25);
  EXPECT_NEAR(chart.EstimatedDuration() / Second, 4 * 3600, 1e-3);
  EXPECT_NEAR((chart.EstimatedEnd() - start) / Second, 4 * 3600, 1e-3);
  EXPECT_NEAR(chart.RemainingTime() / Second, 3 * 3600, 1e-3);
  // No new position is set, so the estimated end stays at 4 hours while the clock stands at 25.
  clock.Advance(24 * 3600'000);
  EXPECT_EQ(chart.RemainingTime(), 0); // past the end: never negative
}

TEST_F(ProgressModel, AveragerKeepsTheLastFiveSeconds) {
  Model::TFloatAVG avg(chart);
  avg.Add(10);
  EXPECT_EQ(avg.Average(), 0); // one item
  avg.Add(10);
  EXPECT_EQ(avg.Average(), 0); // the oldest item from the same millisecond
  avg.Clear();
  avg.Add(10);
  clock.Advance(2000);
  avg.Add(20);
  clock.Advance(2000);
  avg.Add(30);
  // The oldest item just marks the start of the interval: 20 + 30 over the 4 seconds since the 10
  // was added.
  EXPECT_DOUBLE_EQ(avg.Average(), 50.0 / 4);
  clock.Advance(2500); // the first item is 6.5 s old now
  // Pushes the 10 out, so the 20 becomes the oldest item, 4.5 seconds back, and 30 + 40 are
  // counted.
  avg.Add(40);
  EXPECT_EQ(avg.Count(), 3);
  EXPECT_DOUBLE_EQ(avg.Average(), 70.0 / 4.5);
  clock.Advance(10'000);
  avg.Add(1);
  EXPECT_EQ(avg.Count(), 1); // the item just added always stays
}

TEST_F(ProgressModel, ForwardRunKeepsAtMostTwoThousandPoints) {
  // 2000 points for a million positions means a new one about every 500. The second run, in which
  // no time passes, keeps at most 200, about one every 5000.
  chart.Reset(false, 0, 1'000'000);
  for (int64_t i = 1; i <= 1'000'000; ++i) {
    clock.Advance(3000); // every point is old enough for the small threshold
    chart.SetPosition(i);
  }
  const auto stored = chart.Points().Items().size();
  EXPECT_LE(stored, 2000u);
  EXPECT_GE(stored, 1990u);

  chart.Reset(false, 0, 1'000'000);
  for (int64_t i = 1; i <= 1'000'000; ++i)
    chart.SetPosition(i); // no time passes: only the large threshold
  EXPECT_LE(chart.Points().Items().size(), 200u);
  EXPECT_GE(chart.Points().Items().size(), 195u);
}

TEST_F(ProgressModel, PointsGiveSpeedsAndPlaces) {
  chart.Reset(false, 0, 100);
  clock.Advance(1000);
  chart.SetPosition(10);
  clock.Advance(1000);
  chart.SetPosition(50);
  const auto &points = chart.Points();
  ASSERT_EQ(points.Items().size(), 2u); // the begun point and the one at 10 %
  const auto &current = points.Current();
  EXPECT_EQ(current.Amount, 50);
  EXPECT_FLOAT_EQ(current.OverallSpeed, 25.0f); // 50 in 2 s
  EXPECT_FLOAT_EQ(current.CurrentSpeed, 40.0f); // the averager: 40 in the last second
  EXPECT_DOUBLE_EQ(points.MaxSpeed(), 40.0);
  EXPECT_DOUBLE_EQ(points.RelativeAmount(current), 0.5);
  EXPECT_DOUBLE_EQ(points.RelativeSpeed(current), 1.0);
  const TChartRect rect{10, 10, 110, 60};
  // x is 10 + 0.5 * 100 = 60. y goes up from the bottom by the height times the relative speed
  // over the last argument: 60 - 50 * 1.0 / 2 = 35. With 0.5 the quotient is 2 and is limited to
  // 1, which gives 10.
  EXPECT_EQ(points.PointIn(current, rect, 0, 2), (TChartPoint{60, 35}));
  EXPECT_EQ(points.PointIn(current, rect, 0, 0.5), (TChartPoint{60, 10})); // limited to the top
  chart.SetMode(Model::cmAverage);
  // In this mode the overall speed of 25 is set against the same maximum of 40.
  EXPECT_DOUBLE_EQ(points.RelativeSpeed(current), 25.0 / 40.0);
}

TEST_F(ProgressModel, ReadyHandlersRunOncePerUpdateThatLandsOnMax) {
  int calls = 0;
  TDateTime duration = -1;
  // Registered outside the chart and holding references to locals, so it must be removed by its id
  // before the test ends.
  const int id = AddProgressChartReadyHandler([&](Model &sender, TDateTime d) {
    EXPECT_EQ(&sender, &chart);
    duration = d;
    ++calls;
  });
  chart.Reset(false, 0, 100);
  clock.Advance(60'000);
  chart.SetPosition(99);
  EXPECT_EQ(calls, 0);
  chart.SetPosition(100);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(duration, chart.EstimatedDuration());
  chart.SetPosition(120); // limited to Max: lands on it again
  EXPECT_EQ(calls, 2);
  chart.NotifyReady = false;
  chart.SetPosition(100);
  EXPECT_EQ(calls, 2);
  chart.NotifyReady = true;
  chart.Reset(false, 0, 0);
  chart.SetPosition(0); // position 0 never counts as ready
  EXPECT_EQ(calls, 2);
  RemoveProgressChartReadyHandler(id);
  chart.Reset(false, 0, 100);
  chart.SetPosition(100);
  EXPECT_EQ(calls, 2);
}

TEST_F(ProgressModel, DownloadProgressWithANewMaximumResetsFromZero) {
  chart.OnStartBinding(std::make_shared<int>(1));
  EXPECT_TRUE(chart.Binding());
  // The maximum differs from the current 100, so the chart resets with Min 0. The third argument
  // goes into the header: 5 gives "Message5".
  chart.OnProgress(10, 200, 5, "Verbinde");
  EXPECT_EQ(chart.Min(), 0);
  EXPECT_EQ(chart.Max(), 200);
  EXPECT_EQ(chart.Position(), 10);
  ASSERT_NE(chart.UserDefinedIfAny(), nullptr);
  EXPECT_EQ(chart.UserDefined().UserDefined0().Header(), "Message5");
  EXPECT_EQ(chart.UserDefined().UserDefined0().Value(), "Verbinde");
  EXPECT_TRUE(chart.ViewOptions().Contains(vUserDefined0));
  chart.OnProgress(30, 200, 0, "");
  EXPECT_EQ(chart.Position(), 30);
  EXPECT_EQ(chart.Points().Total(), 30); // same maximum: no reset
  // Starts non-zero so that the 0 below proves that GetBindInfo writes it.
  uint32_t flags = 7;
  chart.GetBindInfo(flags);
  EXPECT_EQ(flags, 0u);
  chart.OnStopBinding();
  EXPECT_FALSE(chart.Binding());
}

TEST_F(ProgressModel, SettersLimitTheirValues) {
  // A divisor of 0 becomes 1, since speeds are divided by it.
  chart.SetDivisor(0);
  EXPECT_EQ(chart.Divisor(), 1);
  chart.SetLineHeightPercent(5);
  EXPECT_EQ(chart.LineHeightPercent(), 3);
  chart.SetSmoothingLevel(-3);
  EXPECT_EQ(chart.SmoothingLevel(), 0);
  chart.SetSmoothingLevel(30);
  EXPECT_EQ(chart.SmoothingLevel(), 10);
  chart.SetChartColor(clNone);
  EXPECT_EQ(chart.ChartColor(), clDefault);
  chart.SetChartColor(0x123456);
  EXPECT_EQ(chart.EffectiveChartColor(), TColor(0x123456));
}

// Detaching a list of painters tells each, and a painter that goes leaves the list.
TEST_F(ProgressModel, PaintersLeaveTheListWhenTheyGo) {
  {
    Model other;
    RecordingPainter a;
    a.AttachTo(other);
    {
      RecordingPainter b;
      b.AttachTo(other);
      // Attaching a second time adds no second entry, so the count stays at 2.
      a.AttachTo(other);
      EXPECT_EQ(other.Painters().Count(), 2);
    }
    EXPECT_EQ(other.Painters().Count(), 1);
    EXPECT_EQ(other.Painters().Items(0), &a);
  }
  // Declared outside the block, so it outlives its chart. The end of the model calls DetachChart,
  // which clears the pointer before c's own destructor looks at it.
  RecordingPainter c;
  {
    Model other;
    c.AttachTo(other);
  }
  EXPECT_EQ(c.calls, (std::vector<std::string>{"DetachChart"}));
}

TEST(ProgressTexts, RemainingTimeInWords) {
  // Which units appear depends on the size: 2 hours keep their minutes, 5 hours drop the 10, and
  // 30 minutes drop the single second. There "ungefähr" marks the dropped second, as exactly 30
  // minutes go without it. Zero and negative times give an empty text.
  struct Case {
    double seconds;
    const char *text;
  } cases[] = {
      {2 * 3600 + 30 * 60, "ungefähr 2 Stunden und 30 Minuten"},
      {5 * 3600 + 10 * 60, "ungefähr 5 Stunden"},
      {3 * 60 + 20, "3 Minuten und 20 Sekunden"},
      {30 * 60, "30 Minuten"},
      {30 * 60 + 1, "ungefähr 30 Minuten"},
      {86400, "ungefähr 1 Tag und 0 Stunden"},
      {1, "1 Sekunde"},
      {4 * 60 + 1, "4 Minuten und 1 Sekunde"},
      {0, ""},
      {-60, ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Model::RemainingTimeText(c.seconds * Second), c.text) << c.seconds;
}

// Speeds in the chart's unit and period, with German separators whatever the process locale.
TEST_F(ProgressModel, FormatsSpeedsInUnitsAndPeriods) {
  // Sets the locale of the whole process to one with a decimal point; "3.600" and "1,50" must come
  // out all the same.
  std::setlocale(LC_ALL, "C.UTF-8");
  auto &scales = chart.UnitScales();
  auto &perHour = scales.ViewSpeedCurrent();
  EXPECT_EQ(perHour.UnitPeriod(), upHour);
  // Speeds go in per second: 1 * 3600 is 3600 per hour. Further down, 12345 per minute is rounded
  // to three significant digits, 12.300.
  EXPECT_EQ(perHour.FormatSpeed(1), "3.600 Dinger je Std.");
  EXPECT_EQ(perHour.FormatSpeed(1.0 / 3600), "1 Ding je Std.");
  EXPECT_EQ(scales.ViewSpeedOverall().FormatSpeed(12345.0 / 60), "12.300 Dinger je Min.");
  chart.SetDivisor(1024);
  // A reference into scales, so settings made after fetching it still apply. With divisor 1024,
  // 1536 becomes 1.5.
  auto &perSecond = scales.ViewSpeedInChart();
  EXPECT_EQ(perSecond.FormatSpeed(2048), "2 Dinger je Sek.");
  perSecond.SetDecimalPlaces(2);
  scales.SetViewUnit("KB");
  EXPECT_EQ(perSecond.FormatSpeed(1536), "1,50 KB je Sek.");
  EXPECT_EQ(perSecond.FormatSpeed(0), "0,00 KB je Sek.");
}

TEST_F(ProgressModel, ProgressDecimalsFollowTheEstimatedDuration) {
  // At position 50 the estimate is twice the time passed: 2 hours give one decimal, one day two
  // and two days three, while 800 seconds give none. The limit caps the result, so two days with
  // limit 1 give one.
  struct Case {
    int64_t halfDurationSeconds;
    int limit, decimals;
  } cases[] = {{3600, 3, 1}, {43200, 3, 2}, {86400, 3, 3}, {86400, 1, 1}, {400, 3, 0}};
  chart.SetProgressionsFaktor(0);
  for (const auto &c : cases) {
    chart.Reset(false, 0, 100);
    clock.Advance(c.halfDurationSeconds * 1000);
    chart.SetPosition(50);
    EXPECT_EQ(chart.ProgressDecimals(c.limit), c.decimals) << c.halfDurationSeconds;
  }
}

// A worker's SetPosition runs on the main thread and returns only after it was applied.
TEST_F(ProgressModel, SetPositionFromAWorkerRunsOnTheMainThread) {
  using vesk::platform::TDispatcher;
  auto main = std::make_shared<TDispatcher>();
  // A static setting that outlives this test, so it is taken back to null at the end.
  TDispatcher::SetMain(main);
  RecordingPainter painter;
  painter.AttachTo(chart);
  std::atomic<bool> appliedWhenReturned{false}, done{false};
  std::thread worker([&] {
    chart.SetPosition(42);
    // Attaching may already have filled calls, so the thread id decides: PositionChanged is what
    // sets it.
    appliedWhenReturned = !painter.calls.empty() && painter.positionThread != std::thread::id{};
    chart.Step(8);
    done = true;
  });
  // The main thread has to keep serving messages while the worker runs. A join at this point would
  // wait forever, since the worker's SetPosition waits for this thread to apply it.
  while (!done) {
    main->WaitForMessages(std::chrono::milliseconds(50));
    main->ProcessMessages();
  }
  worker.join();
  TDispatcher::SetMain(nullptr);
  EXPECT_TRUE(appliedWhenReturned);
  EXPECT_EQ(painter.positionThread, std::this_thread::get_id());
  // 42 from SetPosition plus 8 from Step.
  EXPECT_EQ(chart.Position(), 50);
}

} // namespace
