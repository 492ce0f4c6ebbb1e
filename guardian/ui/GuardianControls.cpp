/*
 * Builds the bands and the button row that the guardian windows are assembled from, and offers
 * their shared error box, font and centring. The widgets are created under the given parent, which
 * then owns them through Qt's parent relation.
 */
#include "guardian/ui/GuardianControls.h"

#include "base/MessageCntr.h"

#include <QHBoxLayout>
#include <QScreen>
#include <QVBoxLayout>

namespace vesk::guardian {

base::Tqv_CustomBand *MakeBand(QWidget *parent, bool framed) {
  // The cast gives both branches of the conditional one common pointer type.
  base::Tqv_CustomBand *band = framed ? static_cast<base::Tqv_CustomBand *>(new base::Tqv_FramedBand(parent))
                                      : new base::Tqv_Band(parent);
  auto *layout = new QVBoxLayout(band); // inside the band's client area (its contents margins)
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return band;
}

base::Tqv_Band *MakeBottomBand(QWidget *parent, QSize buttonSize, QPushButton *&closeButton) {
  auto *band = new base::Tqv_Band(parent);
  band->SetBorderWidth(3);
  auto *layout = new QHBoxLayout(band);
  layout->setContentsMargins(0, 0, 0, 0);
  // The stretch takes the spare width and so keeps the button at the right edge.
  layout->addStretch(1);
  closeButton = new QPushButton(QStringLiteral("Schließen"), band);
  closeButton->setFixedSize(buttonSize);
  layout->addWidget(closeButton, 0, Qt::AlignRight | Qt::AlignVCenter);
  band->SetAutoSize(true);
  return band;
}

void ShowErrorBox(QWidget *, const QString &text) {
  // Through the product's message dialogs (parent: the active window), as every error box.
  base::TMessageDlgRequest request;
  request.Instruction = std::string("&"); // no heading: the text says it all
  request.Content = text.toStdString();
  request.DlgType = base::mtError;
  request.Buttons = {base::mbOK};
  base::ShowMessageDlg(request);
}

void CentreOnScreen(QWidget *window) {
  if (const QScreen *screen = window->screen()) {
    // Uses the frame because move() places the frame's corner: a 452 x 219 frame in a 1920 x 1040
    // area at the origin lands at (734, 410). Without a screen the window stays where it is.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
}

QFont GuardianFont() {
  return QFont(QStringLiteral("Segoe UI"), 9);
}

} // namespace vesk::guardian
