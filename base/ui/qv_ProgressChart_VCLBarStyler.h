#pragma once
// The plain progress bar that the default painter shows instead of the chart when the chart area is
// too small: Iqv_ProgressChartStyleProcessBar, and its standard form over a QProgressBar that is a
// hidden child of the painter (the painter renders it into the chart area). Main thread only.

#include <QPointer>
#include <QProgressBar>

#include <cstdint>

namespace vesk::base {

class Iqv_ProgressChartStyleProcessBar {
public:
  virtual ~Iqv_ProgressChartStyleProcessBar() = default;
  virtual void SetMin(int32_t value) = 0;
  virtual int32_t GetMin() const = 0;
  virtual void SetMax(int32_t value) = 0;
  virtual int32_t GetMax() const = 0;
  virtual void SetPosition(int64_t value) = 0;
  virtual int64_t GetPosition() const = 0;
  virtual QWidget *GetControl() const = 0;
};

class TVCLProgressChartStyleProgressBar : public Iqv_ProgressChartStyleProcessBar {
public:
  // The bar is a child of the painter; it goes with this object.
  explicit TVCLProgressChartStyleProgressBar(QWidget *painter);
  ~TVCLProgressChartStyleProgressBar() override;
  TVCLProgressChartStyleProgressBar(const TVCLProgressChartStyleProgressBar &) = delete;
  TVCLProgressChartStyleProgressBar &operator=(const TVCLProgressChartStyleProgressBar &) = delete;

  void SetMin(int32_t value) override { fBar->setMinimum(value); }
  int32_t GetMin() const override { return fBar->minimum(); }
  void SetMax(int32_t value) override { fBar->setMaximum(value); }
  int32_t GetMax() const override { return fBar->maximum(); }
  // A changed position is set one above first and then to the value, so that the bar jumps.
  void SetPosition(int64_t value) override;
  int64_t GetPosition() const override { return fBar->value(); }
  QWidget *GetControl() const override { return fBar.data(); }

private:
  QPointer<QProgressBar> fBar;
};

} // namespace vesk::base
