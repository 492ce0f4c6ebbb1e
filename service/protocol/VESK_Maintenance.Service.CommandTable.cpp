/*
 * Joins the numbers of the command table with the handlers that the units supply. Add checks a
 * unit's rows against the table and stores a copy of the table row beside each handler, so a later
 * Find needs the map alone. AllUnits fills one registry through the units' functions on first use
 * and shares it from then on.
 */
#include "service/protocol/VESK_Maintenance.Service.CommandTable.h"

#include "service/protocol/VESK_Maintenance.Service.DatabaseCommands.h"
#include "service/protocol/VESK_Maintenance.Service.RestoreCommands.h"
#include "service/protocol/VESK_Maintenance.Service.ServerCommands.h"
#include "service/protocol/VESK_Maintenance.Service.SessionCommands.h"

#include <stdexcept>
#include <string>

namespace vesk::service {

const TCommandTableRow *FindCommandTableRow(int64_t ACode) {
  // The result points into the constant table and stays valid for good; 27, which has no row,
  // gives null.
  for (const TCommandTableRow &row : command_table::Rows)
    if (row.Code == ACode) return &row;
  return nullptr;
}

void TCommandRegistry::Add(TCommandUnit AUnit, const std::vector<TRow> &ARows) {
  for (const TRow &row : ARows) {
    const TCommandTableRow *tableRow = FindCommandTableRow(row.Code);
    if (tableRow == nullptr || tableRow->Unit != AUnit)
      throw std::logic_error("command " + std::to_string(row.Code) +
                             " has no line of its unit in the command table (CommandTable.h)");
    // emplace leaves an existing entry alone and reports false, so the first handler of a repeated
    // number stays, as do rows added before the raise.
    if (!FCommands.emplace(row.Code, TCommand{*tableRow, row.Handler}).second)
      throw std::logic_error("command " + std::to_string(row.Code) + " is registered twice");
  }
}

const TCommandRegistry::TCommand *TCommandRegistry::Find(int64_t ACode) const {
  const auto it = FCommands.find(ACode);
  return it == FCommands.end() ? nullptr : &it->second;
}

std::shared_ptr<const TCommandRegistry> TCommandRegistry::AllUnits() {
  static const std::shared_ptr<const TCommandRegistry> all = [] {
    auto registry = std::make_shared<TCommandRegistry>();
    AddSessionCommands(*registry);
    AddServerLevelCommands(*registry);
    AddDatabaseCommands(*registry);
    AddRestoreCommands(*registry);
    return registry;
  }();
  return all;
}

} // namespace vesk::service
