/*
 * Turns position updates into fractions, speeds, an estimated duration and chart points, and tells
 * the attached painters what changed. Reset, SetPosition and Step pass their work to the main
 * thread, where UpdatePosition limits the value, computes the fractions, feeds the averager and
 * then the point array, and finally notifies painters and ready handlers. The model owns its
 * helper objects, which refer back to it for clock, mode and limits. Reset starts a new
 * measurement, and replacing the clock drops the samples taken with the old one.
 */
#include "base/ui/qv_ProgressChart.Model.h"

#include "base/Format.h"
#include "base/xProcs.h"
#include "platform/Dispatcher.h"
#include "platform/NumberFormat.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

namespace vesk::base {

namespace {

constexpr int64_t AveragerWindowMs = 5000;
constexpr double MillisecondsPerDay = 86400000.0;

// Runs the work on the main thread: at once there, else by a blocking Send.
void OnMainThread(const std::function<void()> &work) {
  // Because Send returns only after the work ran, the callers' lambdas can hold a plain this
  // pointer.
  platform::TDispatcher::MainOrCurrent()->Send(work);
}

struct TReadyHandlers {
  int nextId = 1;
  std::map<int, Tqv_ProgressChartReadyEvent> handlers; // ids grow: map order is the order added
};
TReadyHandlers &ReadyHandlers() {
  static TReadyHandlers handlers;
  return handlers;
}

} // namespace

// ---- clock

int64_t Tqv_ProgressChartClock::Milliseconds() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TDateTime Tqv_ProgressChartClock::Now() const {
  return platform::Now();
}

const Tqv_ProgressChartClock &Tqv_ProgressChartClock::Default() {
  static const Tqv_ProgressChartClock clock;
  return clock;
}

// ---- painters list

Tqv_ProgressChartPainters::~Tqv_ProgressChartPainters() {
  // Iterates over a copy, since a painter may take itself off the list while it detaches.
  for (auto *p : std::vector(fItems))
    p->DetachChart();
}

void Tqv_ProgressChartPainters::Add(Iqv_ProgressChartPainter *painter) {
  if (painter && !Contains(painter)) fItems.push_back(painter);
}

void Tqv_ProgressChartPainters::Remove(Iqv_ProgressChartPainter *painter) {
  std::erase(fItems, painter);
}

bool Tqv_ProgressChartPainters::Contains(const Iqv_ProgressChartPainter *painter) const {
  return std::find(fItems.begin(), fItems.end(), painter) != fItems.end();
}

void Tqv_ProgressChartPainters::NotifyChartReset() {
  Each([](auto *p) { p->ChartReset(); });
}
void Tqv_ProgressChartPainters::NotifyPositionChanged() {
  Each([](auto *p) { p->PositionChanged(); });
}
void Tqv_ProgressChartPainters::NotifyLayoutChanged() {
  Each([](auto *p) { p->LayoutChanged(); });
}
void Tqv_ProgressChartPainters::NotifyInvalidate() {
  Each([](auto *p) { p->Invalidate(); });
}
void Tqv_ProgressChartPainters::NotifyPaintNow() {
  Each([](auto *p) { p->PaintNow(); });
}
void Tqv_ProgressChartPainters::NotifyUpdate() {
  Each([](auto *p) { p->Update(); });
}

// ---- ready handlers

int AddProgressChartReadyHandler(Tqv_ProgressChartReadyEvent handler) {
  auto &r = ReadyHandlers();
  const int id = r.nextId++;
  r.handlers.emplace(id, std::move(handler));
  return id;
}

void RemoveProgressChartReadyHandler(int id) {
  ReadyHandlers().handlers.erase(id);
}

// ---- speed averager

void Tqv_ProgressChartModel::TFloatAVG::Add(double value) {
  // Drops items from the front once they are 5000 ms old or older, but keeps the newest in every
  // case. With items at 0, 3000 and 5000 ms and the clock at 5000, the first goes and two remain.
  const int64_t now = fChart.Clock().Milliseconds();
  fItems.push_back({now, value});
  size_t drop = 0;
  while (drop + 1 < fItems.size() && fItems[drop].TimeStamp <= now - AveragerWindowMs)
    ++drop;
  fItems.erase(fItems.begin(), fItems.begin() + std::ptrdiff_t(drop));
}

// The first item only marks where the span begins; its amount was done before that moment and is
// left out. Items of 10 at 0 ms, 20 at 1000 ms and 30 at 2000 ms, read at 2000 ms, give (20 + 30)
// / 2 = 25 per second.
double Tqv_ProgressChartModel::TFloatAVG::Average() const {
  if (fItems.size() < 2) return 0;
  const double span = double(fChart.Clock().Milliseconds() - fItems.front().TimeStamp) / 1000.0;
  if (span == 0) return 0;
  double sum = 0;
  for (size_t i = 1; i < fItems.size(); ++i)
    sum += fItems[i].Value;
  return sum / span;
}

// ---- point array

Tqv_ProgressChartModel::Tqv_ProgressChartArray::Tqv_ProgressChartArray(Tqv_ProgressChartModel &chart)
    : fChart(chart) {
  Clear();
}

// Amount and CurrentSpeed keep their old values here; AddPoint overwrites both right after the
// call, and Clear empties them before it.
void Tqv_ProgressChartModel::Tqv_ProgressChartArray::BeginCurrent() {
  fCurrent.OverallSpeed = 0;
  fCurrent.TimeStamp = fChart.Clock().Milliseconds();
}

void Tqv_ProgressChartModel::Tqv_ProgressChartArray::Clear() {
  fLastFraction = 0;
  fCurrent = {};
  BeginCurrent();
  fItems.clear();
  fTotal = 0;
  fMaxSpeed = 0;
}

void Tqv_ProgressChartModel::Tqv_ProgressChartArray::AddPoint(double fraction, int64_t delta,
                                                              double currentSpeed) {
  // Standing still or moving back adds no amount and leaves the current point as it is.
  if (delta <= 0) return;
  const double d = std::fabs(fraction - fLastFraction);
  // The current point is stored once the fraction has moved by half a percent, or by a twentieth
  // of a percent if the point is at least 3 s old. In a range of 1000, a move from 0 to 4 normally
  // stays in the current point, while a move to 10 stores it. This bounds the number of points on
  // a fast run and still lets a slow one grow. The stored point holds the values from before this
  // delta.
  if (d >= 0.005 || (d >= 0.0005 && fChart.Clock().Milliseconds() - fCurrent.TimeStamp >= 3000)) {
    fItems.push_back(fCurrent);
    fLastFraction = fraction;
    BeginCurrent();
  }
  fTotal += delta;
  fCurrent.Amount = fTotal;
  const int64_t elapsed = fChart.StopwatchMilliseconds();
  // An update in the same millisecond as the reset has no elapsed time and gets speed 0 instead of
  // a division by zero. An amount of 500 after 2000 ms gives 250 per second.
  fCurrent.OverallSpeed = elapsed > 0 ? float(double(fTotal) * 1000.0 / double(elapsed)) : 0.0f;
  fCurrent.CurrentSpeed = float(currentSpeed);
  const double speed = fChart.Mode() == cmCurrent ? fCurrent.CurrentSpeed : fCurrent.OverallSpeed;
  fMaxSpeed = std::max(fMaxSpeed, speed);
}

double
Tqv_ProgressChartModel::Tqv_ProgressChartArray::RelativeAmount(const Tqv_ProgressChartItem &point) const {
  const int64_t range = fChart.Max() - fChart.Min();
  return range > 0 ? double(point.Amount) / double(range) : 0;
}

double
Tqv_ProgressChartModel::Tqv_ProgressChartArray::RelativeSpeed(const Tqv_ProgressChartItem &point) const {
  // Until a speed above 0 has been seen there is no scale to divide by.
  if (fMaxSpeed == 0) return 0;
  return (fChart.Mode() == cmAverage ? point.OverallSpeed : point.CurrentSpeed) / fMaxSpeed;
}

TChartPoint Tqv_ProgressChartModel::Tqv_ProgressChartArray::PointIn(const Tqv_ProgressChartItem &point,
                                                                    const TChartRect &rect, double low,
                                                                    double high) const {
  TChartPoint p;
  // In a rectangle from 0 to 200 across, a relative amount of 0.25 lands at X = 50.
  p.X = rect.Left + int(platform::Round(double(rect.Right - rect.Left) * RelativeAmount(point)));
  // Maps low to Bottom and high to Top, because Y grows downwards; low and high must differ. With
  // Top 0, Bottom 100, low 0 and high 1, a relative speed of 0.75 gives Y = 25. Speeds outside low
  // and high are held at the edge by the clamp below.
  const double y = (RelativeSpeed(point) - low) * double(rect.Top - rect.Bottom) / (high - low) + rect.Bottom;
  p.Y = std::clamp(int(platform::Round(y)), rect.Top, rect.Bottom);
  return p;
}

// ---- unit scales

Tqv_ProgressChartModel::TUnitScale::TUnitScale(TUnitScales &owner, TUnitPeriod defaultPeriod)
    : fOwner(owner), fUnitPeriod(defaultPeriod), fDefaultPeriod(defaultPeriod) {}

void Tqv_ProgressChartModel::TUnitScale::SetRoundArity(int value) {
  if (value == fRoundArity) return;
  fRoundArity = value;
  fOwner.Chart().InvalidateChart();
}

void Tqv_ProgressChartModel::TUnitScale::SetDecimalPlaces(int value) {
  if (value == fDecimalPlaces) return;
  fDecimalPlaces = value;
  fOwner.Chart().InvalidateChart();
}

void Tqv_ProgressChartModel::TUnitScale::SetUnitPeriod(TUnitPeriod value) {
  if (value == fUnitPeriod) return;
  fUnitPeriod = value;
  fOwner.Chart().InvalidateChart();
}

std::string Tqv_ProgressChartModel::TUnitScale::FormatSpeed(double amountPerSecond) const {
  // The chart's divisor converts the raw amount into the displayed unit, and the period then
  // scales it up. With divisor 1000, 2000 per second is 2 units per second, or 120 per minute.
  double v = amountPerSecond / double(fOwner.Chart().Divisor());
  if (fUnitPeriod == upMinute) v *= 60;
  if (fUnitPeriod == upHour) v *= 3600;
  v = RoundToSignificant(v, fRoundArity, 1);
  // Singular or plural is chosen after rounding, so a speed that rounds to exactly 1 takes the
  // singular word.
  const std::string &unit = v == 1 ? fOwner.ViewUnitSingular() : fOwner.ViewUnit();
  return Format("%.*n %s je %s", {fDecimalPlaces, v, unit, PeriodNames[fUnitPeriod]});
}

Tqv_ProgressChartModel::TUnitScales::TUnitScales(Tqv_ProgressChartModel &chart)
    : fChart(chart), fViewSpeedCurrent(*this, upHour), fViewSpeedOverall(*this, upMinute),
      fViewSpeedInChart(*this, upSecond) {}

void Tqv_ProgressChartModel::TUnitScales::SetViewUnit(const std::string &value) {
  if (value == fViewUnit) return;
  fViewUnit = value;
  fChart.InvalidateChart();
}

void Tqv_ProgressChartModel::TUnitScales::SetViewUnitSingular(const std::string &value) {
  if (value == fViewUnitSingular) return;
  fViewUnitSingular = value;
  fChart.InvalidateChart();
}

// ---- user-defined lines

void Tqv_ProgressChartModel::TUserDefinedItem::SetHeader(const std::string &value) {
  if (value == fHeader) return;
  fHeader = value;
  // While the line is hidden its header is stored without a repaint.
  if (fOwner.Chart().ViewOptions().Contains(fOption)) fOwner.Chart().InvalidateChart();
}

void Tqv_ProgressChartModel::TUserDefinedItem::SetValue(const std::string &value) {
  // An unchanged text returns before the option is looked at, so setting the same value again does
  // not bring back a line whose option was switched off.
  if (value == fValue) return;
  fValue = value;
  auto &chart = fOwner.Chart();
  auto options = chart.ViewOptions();
  if (options.Contains(fOption)) {
    chart.InvalidateChart();
  } else {
    // Going through SetViewOptions also hands the new set to the current painter.
    options.Include(fOption);
    chart.SetViewOptions(options);
  }
}

void Tqv_ProgressChartModel::TUserDefinedItem::Assign(const TUserDefinedItem &source) {
  // The header goes first so that it is in place when the value switches the line on.
  SetHeader(source.Header());
  SetValue(source.Value());
}

Tqv_ProgressChartModel::TUserDefined::TUserDefined(Tqv_ProgressChartModel &chart) : fChart(chart) {
  // The three items are created here and the vector does not grow afterwards, so references handed
  // out by UserDefined0 to UserDefined2 stay valid as long as this object.
  fItems.reserve(3);
  fItems.emplace_back(*this, vUserDefined0);
  fItems.emplace_back(*this, vUserDefined1);
  fItems.emplace_back(*this, vUserDefined2);
}

// ---- the model

TColor Tqv_ProgressChartModel::DefaultChartColor = 0xC0DCC0;

// The clock must be initialised before the point array, whose constructor already reads it through
// the model. The declaration order of the members ensures this, so fClock has to stay ahead of
// fPoints.
Tqv_ProgressChartModel::Tqv_ProgressChartModel()
    : fClock(&Tqv_ProgressChartClock::Default()), fPoints(std::make_unique<Tqv_ProgressChartArray>(*this)),
      fAverager(std::make_unique<TFloatAVG>(*this)), fUnitScales(std::make_unique<TUnitScales>(*this)) {
  fStopwatchStart = fClock->Milliseconds();
}

Tqv_ProgressChartModel::~Tqv_ProgressChartModel() {
  // Set before the painters detach, so that a reset arriving meanwhile does not repaint.
  fDestroying = true;
  DestroyPainters();
}

void Tqv_ProgressChartModel::SetClock(const Tqv_ProgressChartClock *clock) {
  fClock = clock ? clock : &Tqv_ProgressChartClock::Default();
  // Time stamps of two clocks cannot be compared, so the stopwatch restarts and the points and
  // speed samples are dropped. Position, limits and start time stay.
  fStopwatchStart = fClock->Milliseconds();
  fPoints->Clear();
  fAverager->Clear();
}

void Tqv_ProgressChartModel::DestroyPainters() {
  auto list = std::move(fPainters); // a painter that leaves while detaching finds no list
  list.reset();
}

Tqv_ProgressChartPainters &Tqv_ProgressChartModel::Painters() {
  if (!fPainters) fPainters = std::make_unique<Tqv_ProgressChartPainters>();
  return *fPainters;
}

void Tqv_ProgressChartModel::AttachPainter(Iqv_ProgressChartPainter *painter) {
  Painters().Add(painter);
}

void Tqv_ProgressChartModel::DetachPainter(Iqv_ProgressChartPainter *painter) {
  // Does not create a list just to remove from it.
  if (fPainters) fPainters->Remove(painter);
}

void Tqv_ProgressChartModel::PainterDestroyed(Iqv_ProgressChartPainter *painter) {
  DetachPainter(painter);
  if (fPainter == painter) fPainter = nullptr;
}

Tqv_ProgressChartModel::TUserDefined &Tqv_ProgressChartModel::UserDefined() {
  if (!fUserDefined) fUserDefined = std::make_unique<TUserDefined>(*this);
  return *fUserDefined;
}

int64_t Tqv_ProgressChartModel::StopwatchMilliseconds() const {
  return fClock->Milliseconds() - fStopwatchStart;
}

void Tqv_ProgressChartModel::Reset(bool ARepaint, int64_t AMin, int64_t AMax) {
  OnMainThread([=, this] { DoReset(ARepaint, AMin, AMax); });
}

void Tqv_ProgressChartModel::SetPosition(int64_t value) {
  OnMainThread([=, this] { DoSetPosition(value); });
}

void Tqv_ProgressChartModel::Step(int64_t delta) {
  // The position is read inside the work, on the main thread, so steps from several threads add up
  // instead of starting from the same old value.
  OnMainThread([=, this] { DoSetPosition(fPosition + delta); });
}

void Tqv_ProgressChartModel::DoReset(bool ARepaint, int64_t AMin, int64_t AMax) {
  if (fPainters) {
    fPainters->NotifyLayoutChanged();
    fPainters->NotifyInvalidate();
  }
  fAverager->Clear();
  fStartTime = fClock->Now();
  fEstimatedDuration = 0;
  // The value -1 means keep the present limit, so Reset cannot set a limit of -1; SetMin and
  // SetMax can.
  if (AMax != -1) fMax = AMax;
  if (AMin != -1) fMin = AMin;
  // Zero may lie below Min. UpdatePosition limits the old position before taking the difference:
  // with Min 1, a first SetPosition(10) counts as a delta of 9.
  fPosition = 0;
  fPercentTime = 0;
  fPercentReal = 0;
  fStopwatchStart = fClock->Milliseconds();
  fPoints->Clear();
  fPositionSet = false;
  // Painters hear of the reset only after position, times and points have their new values.
  if (fPainters) fPainters->NotifyChartReset();
  if (ARepaint && !fDestroying) {
    InvalidateChart();
    if (fPainters) fPainters->NotifyPaintNow();
  }
}

void Tqv_ProgressChartModel::DoSetPosition(int64_t value) {
  fPositionSet = true;
  UpdatePosition(value);
}

int64_t Tqv_ProgressChartModel::Limited(int64_t value) const {
  return std::max(std::min(value, fMax), fMin); // Min wins when Min > Max
}

void Tqv_ProgressChartModel::UpdatePosition(int64_t value) {
  const int64_t next = Limited(value);
  const int64_t old = Limited(fPosition);
  fPosition = old;
  // An empty range has no fraction to compute and would divide by zero.
  if (fMax == fMin) {
    fPercentTime = fPercentReal = fEstimatedDuration = 0;
  } else {
    fPercentReal = double(next - fMin) / double(fMax - fMin);
    const double p = fPercentReal;
    // Bends the time fraction against the amount fraction while leaving 0 and 1 fixed. With factor
    // 10 and p = 0.5 the result is 0.5 + 0.25 * -0.1 = 0.475, which makes the estimate longer; a
    // negative factor makes it shorter.
    if (fProgressionsFaktor != 0)
      fPercentTime = std::min(1.0, p + p * (1 - p) * (-double(fProgressionsFaktor) / 100));
    else
      fPercentTime = p;
    // Elapsed time divided by the time fraction, in days: a quarter done after one minute gives
    // four minutes. At fraction 0 there is no estimate and the duration is 0.
    fEstimatedDuration = fPercentTime > 0 ? (fClock->Now() - fStartTime) / fPercentTime : 0;
  }
  const int64_t delta = next - old;
  // The averager takes the delta first, because the point below stores an average that should
  // include it. Zero and negative deltas are recorded as well.
  fAverager->Add(double(delta));
  fPoints->AddPoint(fPercentReal, delta, fAverager->Average());
  fPosition = next;
  if (fPainters) fPainters->NotifyPositionChanged();
  // Each update that ends at Max calls the handlers, including a repeated one at the same
  // position. A Max of 0 or less does not trigger them.
  if (NotifyReady && fPosition > 0 && fPosition == fMax) {
    // The handlers are copied so that one may add or remove registrations while it runs. One
    // removed during this round is still called in it.
    std::vector<Tqv_ProgressChartReadyEvent> handlers;
    for (const auto &[id, h] : ReadyHandlers().handlers)
      handlers.push_back(h);
    for (const auto &h : handlers)
      h(*this, fEstimatedDuration);
  }
  if (fPainters) {
    fPainters->NotifyInvalidate();
    if (ForcedUpdate) fPainters->NotifyUpdate();
  }
}

void Tqv_ProgressChartModel::SetMin(int64_t value) {
  if (value == fMin) return;
  // The position and fractions are not recomputed here; the next position update applies the new
  // limit. The same holds for SetMax.
  fMin = value;
  if (fPainters) fPainters->NotifyInvalidate();
}

void Tqv_ProgressChartModel::SetMax(int64_t value) {
  if (value == fMax) return;
  fMax = value;
  if (fPainters) fPainters->NotifyInvalidate();
}

void Tqv_ProgressChartModel::SetCaption(const std::string &value) {
  if (value == fCaption) return;
  fCaption = value;
  if (fPainters) fPainters->NotifyLayoutChanged();
}

void Tqv_ProgressChartModel::SetDescription(const std::string &value) {
  if (value == fDescription) return;
  fDescription = value;
  if (fPainters) {
    fPainters->NotifyLayoutChanged();
    fPainters->NotifyInvalidate();
  }
}

void Tqv_ProgressChartModel::SetDivisor(int64_t value) {
  // FormatSpeed divides by this value, so zero and negative divisors become 1.
  if (value <= 0) value = 1;
  if (value == fDivisor) return;
  fDivisor = value;
  InvalidateChart();
}

void Tqv_ProgressChartModel::SetViewOptions(Tqv_ProgressChartViewOptions value) {
  if (value == fViewOptions) return;
  fViewOptions = value;
  // Only the current painter receives the options, not the others on the list; SetAutoHeight works
  // the same way.
  if (fPainter) fPainter->SetViewOptions(value);
}

void Tqv_ProgressChartModel::SetMode(TModes value) {
  if (value == fMode) return;
  fMode = value;
  if (fPainters) fPainters->NotifyInvalidate();
}

void Tqv_ProgressChartModel::SetDrawMode(TDrawMode value) {
  if (value == fDrawMode) return;
  fDrawMode = value;
  if (fPainters) fPainters->NotifyInvalidate();
}

void Tqv_ProgressChartModel::SetChartColor(TColor value) {
  // Both values mean no colour of its own, so a single one is stored and EffectiveChartColor picks
  // the fallback.
  if (value == clNone) value = clDefault;
  if (value == fChartColor) return;
  fChartColor = value;
  if (fPainters) fPainters->NotifyInvalidate();
}

void Tqv_ProgressChartModel::SetChartBackgroundColor(TColor value) {
  if (value == fChartBackgroundColor) return;
  fChartBackgroundColor = value;
  if (fPainters) fPainters->NotifyInvalidate();
}

void Tqv_ProgressChartModel::SetLineHeightPercent(double value) {
  value = std::clamp(value, 1.0, 3.0);
  if (value == fLineHeightPercent) return;
  fLineHeightPercent = value;
  if (fPainters) fPainters->NotifyLayoutChanged();
}

void Tqv_ProgressChartModel::SetProgressionsFaktor(int value) {
  // With the factor within 100 either way, the bent fraction in UpdatePosition stays between 0 and
  // 1.
  value = std::clamp(value, -100, 100);
  if (value == fProgressionsFaktor) return;
  fProgressionsFaktor = value;
  // Recomputes time fraction and estimate with the new factor. The position does not move, so the
  // delta is 0 and no chart point is added; PositionSet keeps its value.
  UpdatePosition(fPosition);
  if (fPainters) fPainters->NotifyInvalidate();
}

void Tqv_ProgressChartModel::SetSmoothingLevel(int value) {
  const auto level = int16_t(std::clamp(value, 0, 10));
  if (level == fSmoothingLevel) return;
  fSmoothingLevel = level;
  if (fPainters) fPainters->NotifyInvalidate();
}

void Tqv_ProgressChartModel::SetAutoHeight(bool value) {
  if (value == fAutoHeight) return;
  fAutoHeight = value;
  if (fPainter) fPainter->SetAutoHeight(value);
}

TColor Tqv_ProgressChartModel::EffectiveChartColor() const {
  // The chart's own colour wins, then the shared default, and the constant covers a shared default
  // that was itself set to no colour.
  auto usable = [](TColor c) { return c != clDefault && c != clNone; };
  if (usable(fChartColor)) return fChartColor;
  if (usable(DefaultChartColor)) return DefaultChartColor;
  return 0xC0DCC0;
}

TDateTime Tqv_ProgressChartModel::RemainingTime() const {
  return std::max(0.0, EstimatedEnd() - fClock->Now());
}

std::string Tqv_ProgressChartModel::RemainingTimeText(TDateTime span) {
  const int64_t ms = span > 0 ? platform::Round(span * MillisecondsPerDay) : 0;
  // Above 30 minutes the text is marked as approximate.
  std::string text = ms > 30 * 60 * 1000 ? "ungefähr " : "";
  const int64_t seconds = ms / 1000;
  const int64_t parts[4] = {seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60};
  auto partText = [&](int index) {
    // The plurals stand four places after the singulars, and every count but 1 takes the plural,
    // including 0.
    const int64_t n = parts[index];
    return std::to_string(n) + " " + TimeUnitNames[index + (n != 1 ? 4 : 0)];
  };
  for (int i = 0; i < 4; ++i) {
    // Starts at the largest unit that is not zero. A count up to 4 also names the next smaller
    // unit, while a larger count is precise enough alone: 200 s gives "3 Minuten und 20 Sekunden",
    // but 320 s gives "5 Minuten". Seconds have no smaller unit to add.
    if (parts[i] == 0) continue;
    text += partText(i);
    if (parts[i] <= 4 && i < 3) text += " und " + partText(i + 1);
    return text;
  }
  // Reached when the span is zero, negative or shorter than one second.
  return {};
}

int Tqv_ProgressChartModel::ProgressDecimals(int limit) const {
  // The longer the run, the slower the percentage moves, so more decimals are shown. An estimate
  // of 7200 s gives one decimal, as a tenth of a percent then takes about 7 s.
  const double s = fEstimatedDuration * 86400.0;
  const int decimals = s > 100000 ? 3 : s > 10000 ? 2 : s > 1000 ? 1 : 0;
  return std::min(decimals, limit);
}

void Tqv_ProgressChartModel::OnProgress(uint32_t progress, uint32_t progressMax, uint32_t statusCode,
                                        const std::string &statusText) {
  // A changed total starts a new measurement from 0. This comes before SetPosition, which would
  // otherwise limit the progress to the old Max.
  if (int64_t(progressMax) != fMax) Reset(false, 0, progressMax);
  SetPosition(progress);
  if (!statusText.empty()) {
    // The status text uses the first user-defined line, and its first value makes that line
    // visible.
    auto &line = UserDefined().UserDefined0();
    line.SetHeader("Message" + std::to_string(statusCode));
    line.SetValue(statusText);
  }
}

} // namespace vesk::base
