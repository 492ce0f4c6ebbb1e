/*
 * Climbs the parent chain to build control paths, and keeps the captured title with its switch in
 * two file-level variables. Capture has to come before the override is switched on; until then,
 * and again after a release, AppTitle returns an empty string while the override is set.
 */
#include "base/ui/Vesk_Registry.h"

#include <QGuiApplication>

namespace vesk::base {

namespace {
bool gOverride = false;
QString gCapturedTitle;
} // namespace

QString TVeskRegistryOptions::AppTitle() {
  return gOverride ? gCapturedTitle : QGuiApplication::applicationDisplayName();
}

bool TVeskRegistryOptions::AppTitleOverride() {
  return gOverride;
}
void TVeskRegistryOptions::SetAppTitleOverride(bool value) {
  gOverride = value;
}

void TVeskRegistryOptions::CaptureAppTitle() {
  gCapturedTitle = QGuiApplication::applicationDisplayName();
}
void TVeskRegistryOptions::ReleaseAppTitle() {
  gCapturedTitle.clear();
}

QString PlainClassName(const QObject *object) {
  const QString name = QString::fromLatin1(object->metaObject()->className());
  const qsizetype colon = name.lastIndexOf(QLatin1String("::"));
  // For a::b::C the last separator is at 4, so mid(6) gives C.
  return colon < 0 ? name : name.mid(colon + 2);
}

QString TVeskRegistryOptions::ControlRegistryPath(const QWidget *control) {
  QString path;
  for (const QWidget *w = control ? control->parentWidget() : nullptr; w; w = w->parentWidget()) {
    // Tested before the window case, so a frame that is itself a window adds its segment without
    // ending the walk.
    if (qobject_cast<const TVeskFrame *>(w))
      path = PlainClassName(w) + QLatin1Char('(') + w->objectName() + QLatin1String(")\\") + path;
    else if (w->isWindow())
      return PlainClassName(w) + QLatin1Char('\\') + path;
  }
  return path;
}

} // namespace vesk::base
