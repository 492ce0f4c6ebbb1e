#pragma once
// The progress model of the progress chart, without a window: a position between Min and Max, the
// fractions of the range and of the time done, the estimated duration, the speed averager of the
// last 5 s, the point array of the speed chart, the speed units and the time texts, and the list of
// painters that draw it. Tqv_ProgressChart (qv_ProgressChart.h) is the window that holds it.
//
// Clocks: the stopwatch and the millisecond timer read a steady clock, "now" a date-time clock;
// both come from a Tqv_ProgressChartClock that a test may replace (SetClock).
//
// Painters: the Painters list holds non-owning pointers in attach order; every painter leaves the
// list when it goes (its destructor). CurrentPainter is the painter the chart created, or null.
//
// Threads: all state belongs to the main thread. Reset, SetPosition and Step may be called from any
// thread: off the main thread they hand their work to the main dispatcher with a blocking Send and
// return once the main thread applied it. The main thread must therefore never wait on a thread
// that drives a chart (the two would wait on each other). Everything else is main thread only.
// Raises: EDispatcherClosed (platform/Dispatcher.h) from a cross-thread call after the program's
// main loop ended.

#include "base/qv_EnumSet.h"
#include "base/ui/Graphics.h"
#include "platform/OleDate.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace vesk::base {

using platform::TDateTime;

enum Tqv_ProgressChartViewOption {
  vCaption,
  vDescription,
  vProgress,
  vSpeed,
  vSpeedCurrent,
  vEstimatedDuration,
  vEstimatedEnd,
  vEstimatedLeftTime,
  vElapsedTime,
  vStepsLeft,
  vStepCompleted,
  vStepAll,
  vUserDefined0,
  vUserDefined1,
  vUserDefined2,
  vDrawGrid,
  vDrawBorder,
  cDrawLineShadow,
};

// A set of view options (bit n: the option of ordinal n).
using Tqv_ProgressChartViewOptions = TEnumSet<Tqv_ProgressChartViewOption>;

// The view options of a new chart and of a new painter (bit mask 99069).
constexpr Tqv_ProgressChartViewOptions DefaultProgressChartViewOptions{
    vCaption,      vProgress,          vSpeed,     vSpeedCurrent, vEstimatedDuration,
    vEstimatedEnd, vEstimatedLeftTime, vStepsLeft, vDrawGrid,     vDrawBorder};

// The German time-unit words: day, hour, minute, second, then the plurals.
inline constexpr const char *TimeUnitNames[8] = {"Tag",  "Stunde",  "Minute",  "Sekunde",
                                                 "Tage", "Stunden", "Minuten", "Sekunden"};
enum TUnitPeriod { upSecond, upMinute, upHour };
inline constexpr const char *PeriodNames[3] = {"Sek.", "Min.", "Std."};

class Tqv_ProgressChart;
class Tqv_ProgressChartModel;

// Steady milliseconds for the stopwatch, the averager and the point stamps; the local date-time for
// "now". The default reads std::chrono::steady_clock and platform::Now().
class Tqv_ProgressChartClock {
public:
  virtual ~Tqv_ProgressChartClock() = default;
  virtual int64_t Milliseconds() const;
  virtual TDateTime Now() const;
  static const Tqv_ProgressChartClock &Default();
};

// What a chart calls on its painters (main thread).
class Iqv_ProgressChartPainter {
public:
  virtual ~Iqv_ProgressChartPainter() = default;
  virtual void SetViewOptions(Tqv_ProgressChartViewOptions options) = 0;
  // Attaches to a chart (joining its Painters list) or, with null, detaches.
  virtual void SetProgressChart(Tqv_ProgressChart *chart) = 0;
  virtual void SetAutoHeight(bool value) = 0;
  // The chart's Painters list goes: forget the chart.
  virtual void DetachChart() = 0;
  virtual void PaintNow() = 0;
  virtual void Invalidate() = 0;
  virtual void Update() = 0;
  virtual void LayoutChanged() = 0;
  virtual void ChartReset() = 0;
  virtual void PositionChanged() = 0;
};

// A registered painter class: its class name and a factory that makes an instance with the chart as
// owner. An instance that is no Iqv_ProgressChartPainter is freed and ignored.
struct Tqv_ProgressChartPainterClass {
  std::string ClassName;
  std::function<QWidget *(Tqv_ProgressChart *owner)> Create;
  bool operator==(const Tqv_ProgressChartPainterClass &other) const { return ClassName == other.ClassName; }
  explicit operator bool() const { return !ClassName.empty() && Create; }
};

// A chart's painters in attach order (non-owning). The process-wide registry of painter classes
// (its first entry is the default class) is kept here too; it is defined by qv_ProgressChart.cpp.
class Tqv_ProgressChartPainters {
public:
  Tqv_ProgressChartPainters() = default;
  // Calls DetachChart on every painter in list order.
  ~Tqv_ProgressChartPainters();
  Tqv_ProgressChartPainters(const Tqv_ProgressChartPainters &) = delete;
  Tqv_ProgressChartPainters &operator=(const Tqv_ProgressChartPainters &) = delete;

  void Add(Iqv_ProgressChartPainter *painter);
  void Remove(Iqv_ProgressChartPainter *painter);
  bool Contains(const Iqv_ProgressChartPainter *painter) const;
  int Count() const { return int(fItems.size()); }
  Iqv_ProgressChartPainter *Items(int index) const { return fItems.at(size_t(index)); }

  void NotifyChartReset();
  void NotifyPositionChanged();
  void NotifyLayoutChanged();
  void NotifyInvalidate();
  void NotifyPaintNow();
  void NotifyUpdate();

  // The registry (main thread only). RegisterPainter appends a class not registered yet and, with
  // AAsDefault, moves it to the first place.
  static void RegisterPainter(const Tqv_ProgressChartPainterClass &painterClass, bool AAsDefault);
  static Tqv_ProgressChartPainterClass DefaultPainterClass();
  static void SetDefaultPainterClass(const Tqv_ProgressChartPainterClass &painterClass);
  // Rotates the registry by one (the last class becomes the default) and lets every "(Default)"
  // chart swap its painter; one chart's failure does not stop the others.
  static void CycleDefaultPainter();
  // The registered class whose name between '<' and '>' equals text without regard to case.
  static Tqv_ProgressChartPainterClass FindPainterClass(const std::string &text);
  static std::vector<Tqv_ProgressChartPainterClass> RegisteredPainterClasses();
  // Test seam: puts the given classes in place of the registry and returns the former ones.
  static std::vector<Tqv_ProgressChartPainterClass>
  ReplaceRegistry(std::vector<Tqv_ProgressChartPainterClass> classes);

private:
  template <class F> void Each(F f) {
    const auto items = fItems; // a painter may leave the list while it is called
    for (auto *p : items)
      if (Contains(p)) f(p);
  }
  std::vector<Iqv_ProgressChartPainter *> fItems;
};

// Called when a chart reaches its maximum (Sender, the estimated duration).
using Tqv_ProgressChartReadyEvent = std::function<void(Tqv_ProgressChartModel &Sender, TDateTime ADuration)>;
// The process-wide ready handlers (main thread only); Add returns the id for Remove.
int AddProgressChartReadyHandler(Tqv_ProgressChartReadyEvent handler);
void RemoveProgressChartReadyHandler(int id);

// A rectangle as the drawing code uses it: Right and Bottom are exclusive.
struct TChartRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TChartRect &) const = default;
};
struct TChartPoint {
  int X = 0, Y = 0;
  bool operator==(const TChartPoint &) const = default;
};

class Tqv_ProgressChartModel {
public:
  enum TDrawMode { cdmGDIPlus, cdmGDI, cdmGDIGradient };
  enum TModes { cmCurrent, cmAverage };

  // The speed averager: the updates of the last 5 s.
  class TFloatAVG {
  public:
    struct TFloatAVGItem {
      int64_t TimeStamp;
      double Value;
    };
    explicit TFloatAVG(const Tqv_ProgressChartModel &chart) : fChart(chart) {}
    void Add(double value);
    // Amount per second over the items but the first; 0 with fewer than two or a span of 0 ms.
    double Average() const;
    void Clear() { fItems.clear(); }
    int Count() const { return int(fItems.size()); }

  private:
    const Tqv_ProgressChartModel &fChart;
    std::vector<TFloatAVGItem> fItems;
  };

  struct Tqv_ProgressChartItem {
    float OverallSpeed = 0; // amount per second since Reset
    float CurrentSpeed = 0; // amount per second from the averager
    int64_t TimeStamp = 0;  // steady milliseconds when the point was begun
    int64_t Amount = 0;     // total amount at the point
  };

  // The points of the speed chart: stored points and the current one.
  class Tqv_ProgressChartArray {
  public:
    explicit Tqv_ProgressChartArray(Tqv_ProgressChartModel &chart);
    void AddPoint(double fraction, int64_t delta, double currentSpeed);
    void Clear();
    const Tqv_ProgressChartItem &Current() const { return fCurrent; }
    const std::vector<Tqv_ProgressChartItem> &Items() const { return fItems; }
    double MaxSpeed() const { return fMaxSpeed; }
    int64_t Total() const { return fTotal; }
    double RelativeAmount(const Tqv_ProgressChartItem &point) const;
    double RelativeSpeed(const Tqv_ProgressChartItem &point) const;
    TChartPoint PointIn(const Tqv_ProgressChartItem &point, const TChartRect &rect, double low,
                        double high) const;

  private:
    void BeginCurrent();
    Tqv_ProgressChartModel &fChart;
    Tqv_ProgressChartItem fCurrent;
    std::vector<Tqv_ProgressChartItem> fItems;
    double fMaxSpeed = 0;
    int64_t fTotal = 0;
    double fLastFraction = 0;
  };

  class TUnitScales;
  class TUnitScale {
  public:
    TUnitScale(TUnitScales &owner, TUnitPeriod defaultPeriod);
    int RoundArity() const { return fRoundArity; }
    void SetRoundArity(int value);
    int DecimalPlaces() const { return fDecimalPlaces; }
    void SetDecimalPlaces(int value);
    TUnitPeriod UnitPeriod() const { return fUnitPeriod; }
    void SetUnitPeriod(TUnitPeriod value);
    TUnitPeriod DefaultPeriod() const { return fDefaultPeriod; }
    // "3.600 Dinger je Std.": the amount per second in the chart's unit and this period.
    std::string FormatSpeed(double amountPerSecond) const;

  private:
    TUnitScales &fOwner;
    int fRoundArity = 3;
    int fDecimalPlaces = 0;
    TUnitPeriod fUnitPeriod;
    TUnitPeriod fDefaultPeriod;
  };

  class TUnitScales {
  public:
    explicit TUnitScales(Tqv_ProgressChartModel &chart);
    Tqv_ProgressChartModel &Chart() const { return fChart; }
    TUnitScale &ViewSpeedCurrent() { return fViewSpeedCurrent; }
    TUnitScale &ViewSpeedOverall() { return fViewSpeedOverall; }
    TUnitScale &ViewSpeedInChart() { return fViewSpeedInChart; }
    const std::string &ViewUnit() const { return fViewUnit; }
    void SetViewUnit(const std::string &value);
    const std::string &ViewUnitSingular() const { return fViewUnitSingular; }
    void SetViewUnitSingular(const std::string &value);

  private:
    Tqv_ProgressChartModel &fChart;
    TUnitScale fViewSpeedCurrent, fViewSpeedOverall, fViewSpeedInChart;
    std::string fViewUnit = "Dinger", fViewUnitSingular = "Ding";
  };

  class TUserDefined;
  class TUserDefinedItem {
  public:
    TUserDefinedItem(TUserDefined &owner, Tqv_ProgressChartViewOption option)
        : fOwner(owner), fOption(option) {}
    const std::string &Header() const { return fHeader; }
    void SetHeader(const std::string &value);
    const std::string &Value() const { return fValue; }
    // A value shows its line: the option joins the chart's view options.
    void SetValue(const std::string &value);
    Tqv_ProgressChartViewOption Option() const { return fOption; }
    void Assign(const TUserDefinedItem &source);

  private:
    TUserDefined &fOwner;
    Tqv_ProgressChartViewOption fOption;
    std::string fHeader, fValue;
  };

  class TUserDefined {
  public:
    explicit TUserDefined(Tqv_ProgressChartModel &chart);
    Tqv_ProgressChartModel &Chart() const { return fChart; }
    TUserDefinedItem &UserDefined0() { return fItems[0]; }
    TUserDefinedItem &UserDefined1() { return fItems[1]; }
    TUserDefinedItem &UserDefined2() { return fItems[2]; }
    TUserDefinedItem &Item(int index) { return fItems[size_t(index)]; }

  private:
    Tqv_ProgressChartModel &fChart;
    std::vector<TUserDefinedItem> fItems;
  };

  Tqv_ProgressChartModel();
  virtual ~Tqv_ProgressChartModel();
  Tqv_ProgressChartModel(const Tqv_ProgressChartModel &) = delete;
  Tqv_ProgressChartModel &operator=(const Tqv_ProgressChartModel &) = delete;

  // Null puts the default clock back. The clock must outlive the chart.
  void SetClock(const Tqv_ProgressChartClock *clock);
  const Tqv_ProgressChartClock &Clock() const { return *fClock; }

  // Any thread (see the header).
  void Reset(bool ARepaint, int64_t AMin, int64_t AMax);
  void SetPosition(int64_t value);
  void Step(int64_t delta);

  int64_t Min() const { return fMin; }
  void SetMin(int64_t value);
  int64_t Max() const { return fMax; }
  void SetMax(int64_t value);
  int64_t Position() const { return fPosition; }
  const std::string &Caption() const { return fCaption; }
  void SetCaption(const std::string &value);
  const std::string &Description() const { return fDescription; }
  void SetDescription(const std::string &value);
  int64_t Divisor() const { return fDivisor > 0 ? fDivisor : 1; }
  void SetDivisor(int64_t value);
  Tqv_ProgressChartViewOptions ViewOptions() const { return fViewOptions; }
  void SetViewOptions(Tqv_ProgressChartViewOptions value);
  TModes Mode() const { return fMode; }
  void SetMode(TModes value);
  TDrawMode DrawMode() const { return fDrawMode; }
  void SetDrawMode(TDrawMode value);
  TColor ChartColor() const { return fChartColor; }
  void SetChartColor(TColor value);
  TColor ChartBackgroundColor() const { return fChartBackgroundColor; }
  void SetChartBackgroundColor(TColor value);
  double LineHeightPercent() const { return fLineHeightPercent; }
  void SetLineHeightPercent(double value);
  int ProgressionsFaktor() const { return fProgressionsFaktor; }
  void SetProgressionsFaktor(int value);
  int16_t SmoothingLevel() const { return fSmoothingLevel; }
  void SetSmoothingLevel(int value);
  bool AutoHeight() const { return fAutoHeight; }
  void SetAutoHeight(bool value);
  bool ForcedUpdate = true;
  bool NotifyReady = true;
  int FrameWidth = 1;
  double PercentReal() const { return fPercentReal; }
  double PercentTime() const { return fPercentTime; }
  static constexpr const char *InfoIntern = "ENABLE_HOOKS;RTTI_ENABLE";

  TDateTime StartTime() const { return fStartTime; }
  TDateTime EstimatedDuration() const { return fEstimatedDuration; }
  bool PositionSet() const { return fPositionSet; }
  // StartTime + EstimatedDuration.
  TDateTime EstimatedEnd() const { return fStartTime + fEstimatedDuration; }
  // EstimatedEnd - now, 0 when negative.
  TDateTime RemainingTime() const;
  // "ungefähr 2 Stunden und 30 Minuten", "3 Minuten und 20 Sekunden", "1 Sekunde"; empty for 0.
  static std::string RemainingTimeText(TDateTime span);
  // The decimals of the percentage for the estimated duration: 0..3, at most limit.
  int ProgressDecimals(int limit) const;
  // Steady milliseconds since the last Reset (or construction).
  int64_t StopwatchMilliseconds() const;

  TColor EffectiveChartColor() const;
  static TColor DefaultChartColor; // $C0DCC0

  Tqv_ProgressChartArray &Points() { return *fPoints; }
  const Tqv_ProgressChartArray &Points() const { return *fPoints; }
  TFloatAVG &SpeedAverager() { return *fAverager; }
  TUnitScales &UnitScales() { return *fUnitScales; }
  const TUnitScales &UnitScales() const { return *fUnitScales; }
  // Made on first use.
  TUserDefined &UserDefined();
  TUserDefined *UserDefinedIfAny() const { return fUserDefined.get(); }

  // Made on first use; PaintersIfAny does not make it (null while it goes).
  Tqv_ProgressChartPainters &Painters();
  Tqv_ProgressChartPainters *PaintersIfAny() const { return fPainters.get(); }
  Iqv_ProgressChartPainter *CurrentPainter() const { return fPainter; }
  // A painter joins the Painters list (once) or leaves it; a painter that goes calls
  // PainterDestroyed, which also forgets it as the current painter.
  void AttachPainter(Iqv_ProgressChartPainter *painter);
  void DetachPainter(Iqv_ProgressChartPainter *painter);
  void PainterDestroyed(Iqv_ProgressChartPainter *painter);

  // The download status callback: the progress of a download drives the chart.
  void OnStartBinding(std::shared_ptr<void> binding) { fBinding = std::move(binding); }
  int GetPriority() const { return 0; }
  void OnLowResource() {}
  void OnProgress(uint32_t progress, uint32_t progressMax, uint32_t statusCode,
                  const std::string &statusText);
  void OnStopBinding() { fBinding.reset(); }
  void GetBindInfo(uint32_t &bindFlags) const { bindFlags = 0; }
  void OnDataAvailable() {}
  void OnObjectAvailable() {}
  bool Binding() const { return fBinding != nullptr; }

protected:
  // The chart repaints itself (a window does; the plain model has nothing to paint).
  virtual void InvalidateChart() {}
  // True while the chart is being destroyed.
  bool Destroying() const { return fDestroying; }
  void SetDestroying() { fDestroying = true; }
  void SetCurrentPainter(Iqv_ProgressChartPainter *painter) { fPainter = painter; }
  // Detaches every painter from the chart and drops the list (each painter gets DetachChart).
  void DestroyPainters();

private:
  void DoReset(bool ARepaint, int64_t AMin, int64_t AMax);
  void DoSetPosition(int64_t value);
  void UpdatePosition(int64_t value);
  int64_t Limited(int64_t value) const;

  const Tqv_ProgressChartClock *fClock;
  std::unique_ptr<Tqv_ProgressChartPainters> fPainters;
  Iqv_ProgressChartPainter *fPainter = nullptr;
  std::unique_ptr<Tqv_ProgressChartArray> fPoints;
  std::unique_ptr<TFloatAVG> fAverager;
  std::unique_ptr<TUnitScales> fUnitScales;
  std::unique_ptr<TUserDefined> fUserDefined;
  std::shared_ptr<void> fBinding;

  int64_t fMin = 1, fMax = 100, fPosition = 0;
  std::string fCaption = "Fortschritt", fDescription;
  int64_t fDivisor = 1;
  Tqv_ProgressChartViewOptions fViewOptions = DefaultProgressChartViewOptions;
  TModes fMode = cmCurrent;
  TDrawMode fDrawMode = cdmGDIPlus;
  TColor fChartColor = clDefault, fChartBackgroundColor = clDefault;
  double fLineHeightPercent = 1.1;
  int fProgressionsFaktor = 10;
  int16_t fSmoothingLevel = 1;
  bool fAutoHeight = false;
  double fPercentReal = 0, fPercentTime = 0;
  TDateTime fStartTime = 0, fEstimatedDuration = 0;
  bool fPositionSet = false;
  bool fDestroying = false;
  int64_t fStopwatchStart = 0;
};

} // namespace vesk::base
