#pragma once
// TVESK_ServicesGuardian_OverviewModel: what the overview window shows, without the window. One row
// per entry of the monitored-services list, in list order, as the list was at the last RefreshList
// (later changes by other programs are not shown).
//
// SetChecked changes bit 0 of the entry's State only and saves at once; a save that fails raises
// (platform::EKeyStoreError) and leaves the row's mark as it was. CallConfig starts the row's
// executable with "/CONFIGSERVICE" directly (no shell, so blanks or ";" in its path are part of the
// file name), detached from this process; a failure to run it is not reported.
//
// Main thread only. Row indexes out of range raise std::out_of_range.

#include "platform/Guid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk::guardian {

struct TMonitoredServiceRow {
  platform::TGUID GUID;
  bool Checked = false; // bit 0 of State
  std::string ServiceName;
  std::string Version;    // the executable's file version, "N/A" without the file
  std::string Executable; // the image path from the service database
  std::string Description;
  int32_t Properties = 0; // bit 0: kill when the stop fails; bit 1: has a settings window
};

class TVESK_ServicesGuardian_OverviewModel {
public:
  void RefreshList();
  const std::vector<TMonitoredServiceRow> &Rows() const { return FRows; }

  // False when the entry is no longer in the list (nothing changed).
  bool SetChecked(size_t aRow, bool aChecked);
  bool CanCallConfig(size_t aRow) const;
  // The program and its parameter: {executable without enclosing quotes, "/CONFIGSERVICE"}.
  std::vector<std::string> ConfigCommand(size_t aRow) const;
  // Starts ConfigCommand when CanCallConfig; false when not allowed or the process could not be made.
  bool CallConfig(size_t aRow) const;

private:
  std::vector<TMonitoredServiceRow> FRows;
};

} // namespace vesk::guardian
