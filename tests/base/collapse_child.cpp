// A windowed program for the collapse panel tests: it runs through the GUI start, keeps a collapse
// panel animating (each finished collapse starts an expand and the other way round), says
// "animating" on stdout once the first animation runs, and "ended" after the GUI start has undone
// everything (the animation thread joined).
#include "base/ui/CollapsePanel.h"
#include "base/ui/GuiStart.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

void say(const char *text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  const int result = vesk::base::RunGuiApplication(argc, argv, [] {
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *panel = new vesk::base::TCollapsePanel(&window);
    panel->SetCaption(QStringLiteral("Bereich"));
    auto *content = new QLabel(QStringLiteral("Inhalt"), panel);
    content->setFixedHeight(400);
    (new QVBoxLayout(panel))->addWidget(content);
    layout->addWidget(panel);
    layout->addStretch();
    panel->SetExpandSteps(50);
    panel->OnAfterCollapse = [](vesk::base::TCollapsePanel &p) { p.SetCollapse(false); };
    panel->OnAfterExpand = [](vesk::base::TCollapsePanel &p) { p.SetCollapse(true); };
    window.resize(300, 600);
    window.show();
    panel->Loaded();
    QTimer::singleShot(0, panel, [panel] {
      panel->SetCollapse(true);
      if (panel->Sizeing()) say("animating");
    });
    return QApplication::exec();
  });
  say("ended");
  return result;
}
