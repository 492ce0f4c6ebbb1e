#include "settings/SettingsProgram.h"

#include "base/ui/GuiStart.h"
#include "settings/VESK_Maintenance.Service.UI.ServiceSettingsForm.h"

#include <QApplication>

#include <iostream>
#include <memory>

namespace vesk::settings {

int RunSettingsProgram(int &argc, char **argv) {
  return base::RunGuiApplication(argc, argv, [] {
    std::unique_ptr<TServer_Settings_Form> form;
    try {
      form = std::make_unique<TServer_Settings_Form>();
    } catch (const std::exception &e) {
      // Also for a terminal without a window in sight; the GUI start shows the box and gives 1.
      std::cerr << e.what() << std::endl;
      throw;
    }
    form->show();
    return QApplication::exec();
  });
}

} // namespace vesk::settings
