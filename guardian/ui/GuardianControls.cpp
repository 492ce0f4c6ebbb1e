#include "guardian/ui/GuardianControls.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>

namespace vesk::guardian {

QFrame *MakeBand(QWidget *parent, bool framed) {
  auto *band = new QFrame(parent);
  if (framed) {
    band->setFrameShape(QFrame::Box);
    band->setLineWidth(1);
    QPalette palette = band->palette();
    palette.setColor(QPalette::WindowText, QColor(230, 230, 230)); // the frame
    band->setPalette(palette);
  }
  auto *layout = new QVBoxLayout(band);
  layout->setContentsMargins(framed ? 1 : 0, framed ? 1 : 0, framed ? 1 : 0, framed ? 1 : 0);
  layout->setSpacing(0);
  return band;
}

QFrame *MakeBottomBand(QWidget *parent, QSize buttonSize, QPushButton *&closeButton) {
  auto *band = new QFrame(parent);
  auto *layout = new QHBoxLayout(band);
  layout->setContentsMargins(3, 3, 3, 3);
  layout->addStretch(1);
  closeButton = new QPushButton(QStringLiteral("Schließen"), band);
  closeButton->setFixedSize(buttonSize);
  layout->addWidget(closeButton, 0, Qt::AlignRight | Qt::AlignVCenter);
  return band;
}

void ShowErrorBox(QWidget *window, const QString &text) {
  QMessageBox::critical(window, window ? window->windowTitle() : QString(), text);
}

void CentreOnScreen(QWidget *window) {
  if (const QScreen *screen = window->screen()) {
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
}

QFont GuardianFont() {
  return QFont(QStringLiteral("Segoe UI"), 9);
}

} // namespace vesk::guardian
