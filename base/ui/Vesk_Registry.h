#pragma once
// The pieces of the per-user key paths of controls: the application title under which a program
// keeps its settings, and the path of a control inside its window.
//
// A form is a top-level widget that is no frame; a frame is a widget derived from TVeskFrame (a
// marker class). Class
// names are the Qt class names (the class needs Q_OBJECT) without their namespace. The application's
// title is its display name (QGuiApplication::applicationDisplayName).
//
// Threads: GUI thread. Raises nothing.

#include <QString>
#include <QWidget>

namespace vesk::base {

// Base of the frames: reusable panels whose class and object name appear in the paths of their
// controls.
class TVeskFrame : public QWidget {
  Q_OBJECT
public:
  using QWidget::QWidget;
};

class TVeskRegistryOptions {
public:
  TVeskRegistryOptions() = delete;

  // The captured title when AppTitleOverride is set, else the application's title now.
  static QString AppTitle();
  // Whether the captured title replaces the application's own; off unless set.
  static bool AppTitleOverride();
  static void SetAppTitleOverride(bool value);
  // The walk from the control's parent up to the first form: each frame puts
  // "Class(objectName)\" in front, the form puts "Class\" in front and ends the walk; other
  // widgets add nothing. Empty without form or frame above the control (or for null).
  static QString ControlRegistryPath(const QWidget *control);

  // The GUI start captures the application's title at program start and clears it at the end.
  static void CaptureAppTitle();
  static void ReleaseAppTitle();
};

// The class name of the widget without its namespace ("vesk::settings::TForm1" gives "TForm1").
QString PlainClassName(const QObject *object);

} // namespace vesk::base
