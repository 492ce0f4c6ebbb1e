/*
 * Shows the command-line help as selectable text in a window of fixed size. The constructor does
 * all the building: text band, button band, then the size from the finished layout and the
 * placement from that size. Both the button and closeEvent end the event loop.
 */
#include "guardian/ui/VESKServicesGuardian.HelpForm.h"

#include "guardian/VESKServicesGuardian.CommandLine.h"
#include "guardian/ui/GuardianControls.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace vesk::guardian {

TVESKServicesGuardian_HelpForm::TVESKServicesGuardian_HelpForm(QWidget *parent) : QWidget(parent, Qt::Tool) {
  setObjectName(QStringLiteral("VESKServicesGuardian_HelpForm"));
  setWindowTitle(QStringLiteral("VESKServicesGuardian - Hilfe"));
  setFont(GuardianFont());

  auto *textBand = MakeBand(this, false);
  Label1 = new QLabel(textBand);
  Label1->setObjectName(QStringLiteral("Label1"));
  // Without this, QLabel guesses the format and could take parts of the text for markup.
  Label1->setTextFormat(Qt::PlainText);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label1->setText(
      QString::fromStdString(GuardianHelpText()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  Label1->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Replaces the zero margins that MakeBand set, to keep the text off the edge.
  textBand->layout()->setContentsMargins(8, 8, 8, 8);
  textBand->layout()->addWidget(Label1);

  auto *bottom = MakeBottomBand(this, QSize(75, 25), Button1);
  Button1->setObjectName(QStringLiteral("Button1"));
  connect(Button1, &QPushButton::clicked, qApp, &QCoreApplication::quit);

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Stretch 1 gives spare height to the text, while the button band keeps its own.
  layout->addWidget(textBand, 1);
  layout->addWidget(bottom);
  // 452 x 219, wider or higher where the font here needs more room for the whole text.
  setFixedSize(layout->sizeHint().expandedTo(QSize(452, 219)));
  // Comes after setFixedSize, since centring depends on the final size.
  CentreOnScreen(this);
}

void TVESKServicesGuardian_HelpForm::closeEvent(QCloseEvent *event) {
  event->accept();
  // Needed because closing a Qt::Tool window does not by itself end the application.
  QCoreApplication::quit();
}

} // namespace vesk::guardian
