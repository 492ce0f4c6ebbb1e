#pragma once
// Test helper of the settings program's windows: a private key file and settings file, the window
// over it, and the comparison of settings files block by block.

#include "config/SettingsFile.h"
#include "service/VESK_Maintenance.Tools.h"
#include "settings/SettingsControls.h"
#include "settings/VESK_Maintenance.Service.UI.ServiceSettingsForm.h"
#include "tests/support/GuiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace vesk::test {

class SettingsWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("VESK_KEYFILE", (dir / "keys.conf").c_str(), 1);
    service::TGlobals::SetDSSettingsFile(file().string());
  }
  void TearDown() override { service::TGlobals::SetDSSettingsFile(""); }

  std::filesystem::path file() const { return dir / "DSSettings.dat"; }
  void write(config::TSettingsFile &s) { s.SaveToFile(file()); }
  config::TSettingsFile read() {
    config::TSettingsFile s;
    s.LoadFromFile(file());
    return s;
  }
  std::unique_ptr<settings::TServer_Settings_Form> open() {
    auto form = std::make_unique<settings::TServer_Settings_Form>();
    form->show();
    QApplication::processEvents();
    return form;
  }
  // Presses "Schließen" the way a user does.
  static void close(settings::TServer_Settings_Form &form) {
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QApplication::processEvents();
  }

  TempDir dir{"vesk-settings-ui"};
};

// Equal block by block (users by their credentials; fillers differ on every save).
inline ::testing::AssertionResult sameSettings(const config::TSettingsFile &a,
                                               const config::TSettingsFile &b) {
  if (!(a.AliasList == b.AliasList)) return ::testing::AssertionFailure() << "block 1 (aliases) differs";
  if (!a.User.SameCredentials(b.User))
    return ::testing::AssertionFailure() << "block 2 (database user) differs";
  if (!(a.BackupRestoreSettings == b.BackupRestoreSettings))
    return ::testing::AssertionFailure() << "block 3 (backup and restore settings) differs";
  if (!a.WriteAccessUser.SameCredentials(b.WriteAccessUser))
    return ::testing::AssertionFailure() << "block 4 (write-access user) differs";
  if (!(a.IPRangeList == b.IPRangeList))
    return ::testing::AssertionFailure() << "block 5 (IP ranges) differs";
  if (!(a.LogFilesList == b.LogFilesList))
    return ::testing::AssertionFailure() << "block 6 (log-file aliases) differs";
  return ::testing::AssertionSuccess();
}

} // namespace vesk::test
