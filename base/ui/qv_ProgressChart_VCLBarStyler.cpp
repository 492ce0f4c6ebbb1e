/*
 * Drives a hidden, textless progress bar that the painter draws.
 */
#include "base/ui/qv_ProgressChart_VCLBarStyler.h"

namespace vesk::base {

TVCLProgressChartStyleProgressBar::TVCLProgressChartStyleProgressBar(QWidget *painter)
    : fBar(new QProgressBar(painter)) {
  fBar->setTextVisible(false);
  fBar->hide(); // rendered into the chart area by the painter
}

TVCLProgressChartStyleProgressBar::~TVCLProgressChartStyleProgressBar() {
  // The QPointer is null once the painter has freed its child, so the bar is not deleted twice.
  delete fBar.data();
}

void TVCLProgressChartStyleProgressBar::SetPosition(int64_t value) {
  if (fBar->value() == value) return;
  fBar->setValue(int(value + 1));
  fBar->setValue(int(value));
}

} // namespace vesk::base
