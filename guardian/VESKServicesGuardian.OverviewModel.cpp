/*
 * Copies the monitored-services settings into plain rows and writes single marks back to those
 * settings. RefreshList has to run first, because the other methods address a row by its index in
 * that snapshot. SetChecked goes back to the settings through the row's GUID, while the config
 * methods work from the snapshot alone.
 */
#include "guardian/VESKServicesGuardian.OverviewModel.h"

#include "config/VESKServicesGuardian.Common_Settings.h"
#include "config/VESK_Services.Helpers.StringHelper.h"

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk::guardian {

void TVESK_ServicesGuardian_OverviewModel::RefreshList() {
  // Filled aside and moved into FRows at the end, so an exception while reading leaves the
  // previous rows whole.
  std::vector<TMonitoredServiceRow> rows;
  const auto settings = config::GetCommonSettings(true);
  const auto items = settings->GetServiceItems();
  for (int i = 0; i < items->GetCount(); ++i) {
    const auto item = items->GetItem(i);
    TMonitoredServiceRow row;
    row.GUID = item->GetServiceGUID();
    row.Checked = (item->GetState() & 1) != 0;
    row.ServiceName = item->GetServiceName();
    row.Version = item->GetFileVersion();
    row.Executable = item->GetImagePath();
    row.Description = item->GetDescription();
    row.Properties = item->GetProperties();
    rows.push_back(std::move(row));
  }
  FRows = std::move(rows);
}

bool TVESK_ServicesGuardian_OverviewModel::SetChecked(size_t aRow, bool aChecked) {
  TMonitoredServiceRow &row = FRows.at(aRow);
  const auto settings = config::GetCommonSettings(false);
  const auto items = settings->GetServiceItems();
  // Found again by GUID, since the entry's position may have changed since the snapshot was taken.
  const int index = items->IndexOfGUID(row.GUID);
  if (index < 0) return false;
  const auto item = items->GetItem(index);
  // The other bits of State survive: 2 becomes 3 when checked and 2 again when unchecked.
  item->SetState(aChecked ? item->GetState() | 1 : item->GetState() & ~1);
  settings->SaveChanges();
  row.Checked = aChecked;
  return true;
}

bool TVESK_ServicesGuardian_OverviewModel::CanCallConfig(size_t aRow) const {
  return (FRows.at(aRow).Properties & 2) != 0;
}

std::vector<std::string> TVESK_ServicesGuardian_OverviewModel::ConfigCommand(size_t aRow) const {
  return {config::TVESK_Services_StringHelper(FRows.at(aRow).Executable).DeQuotedString('"'),
          "/CONFIGSERVICE"};
}

bool TVESK_ServicesGuardian_OverviewModel::CallConfig(size_t aRow) const {
  if (!CanCallConfig(aRow)) return false;
  std::vector<std::string> command = ConfigCommand(aRow);
  if (command[0].empty()) return false;
  std::vector<char *> argv;
  for (auto &part : command)
    argv.push_back(part.data());
  // execv needs a null pointer at the end; the others point into command, which must therefore
  // outlive argv.
  argv.push_back(nullptr);
  // Two forks: the settings program belongs to no one here and is never left as a zombie. Between
  // fork and exec only calls that are safe in a child of a threaded process.
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (::fork() == 0) {
      ::setsid();
      ::execv(argv[0], argv.data());
    }
    ::_exit(0);
  }
  int status = 0;
  // Collects the first child, which exits right after its own fork, so the wait is short; a signal
  // only repeats it.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

} // namespace vesk::guardian
