#include "settings/SettingsProgram.h"

#include "settings/SettingsControls.h"
#include "settings/VESK_Maintenance.Service.UI.ServiceSettingsForm.h"

#include <QApplication>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace vesk::settings {

namespace {

// Qt aborts the process without a display; say so instead.
bool hasDisplay() {
  for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char *v = std::getenv(name); v != nullptr && *v != '\0') return true;
  return false;
}

} // namespace

int RunSettingsProgram(int &argc, char **argv) {
  if (!hasDisplay()) {
    std::cerr << "Das Fenster braucht eine Anzeige: weder DISPLAY noch WAYLAND_DISPLAY noch QT_QPA_PLATFORM ist "
                 "gesetzt."
              << std::endl;
    return 2;
  }
  QApplication app(argc, argv);
  std::unique_ptr<TServer_Settings_Form> form;
  try {
    form = std::make_unique<TServer_Settings_Form>();
  } catch (const std::exception &e) {
    std::cerr << e.what() << std::endl;
    SettingsMessageDlg(e.what(), TSettingsDlgType::Error, sbOK);
    return 1;
  }
  form->show();
  return app.exec();
}

} // namespace vesk::settings
