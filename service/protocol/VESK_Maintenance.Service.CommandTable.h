#pragma once
// What does command N do: the table below lists every number the service serves, with its exception
// class (see CommandFrame.h) and the unit whose handler serves it. Every other number is answered
// with CMD_UNSUPPORTED. The request values, the engine call and the reply of a command are in its
// unit's row, under the same number.
//
// The session looks numbers up in a TCommandRegistry, to which each command unit adds its rows
// (number and handler); the registry takes the exception class from this table and refuses a number
// the table does not give to that unit. A new command is one line here and one row in its unit.

#include "service/protocol/VESK_Maintenance.Service.CommandFrame.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace vesk::service {

// The command units and their files (VESK_Maintenance.Service.<unit>.cpp), each with its function
// that adds its rows to a registry.
enum class TCommandUnit {
  Session,     // SessionCommands: no action, no database (AddSessionCommands)
  ServerLevel, // ServerCommands: listings on a TDSServer_Action (AddServerLevelCommands)
  Database,    // DatabaseCommands: database jobs and properties (AddDatabaseCommands)
  Restore,     // RestoreCommands: restore, reorganisation, database information (AddRestoreCommands)
};

struct TCommandTableRow {
  int64_t Code;
  TCommandExcClass Exc;
  TCommandUnit Unit;
};

namespace command_table {
using enum TCommandExcClass;
using enum TCommandUnit;
inline constexpr TCommandTableRow Rows[] = {
    {1, F, ServerLevel},  // list backup folder aliases (pushes 5001)
    {2, F, ServerLevel},  // list the entries of a folder (pushes 5004)
    {3, F, ServerLevel},  // list the backups of an alias folder (pushes 5002)
    {4, F, ServerLevel},  // delete a backup
    {5, F, Session},      // clear the extra backup targets of the connection
    {6, F, Session},      // add an extra backup target to the connection
    {7, C, Database},     // update the database
    {8, N, Database},     // sweep
    {9, F, Database},     // create the database
    {10, F, Database},    // run a database event
    {11, C, Database},    // full backup
    {12, C, Restore},     // restore
    {13, C, Restore},     // reorganisation
    {14, C, Database},    // backup with reorganisation
    {15, C, Session},     // send a file of the server to the client
    {16, C, Session},     // store a file of the client on the server
    {17, F, ServerLevel}, // list document destination paths (pushes 5001)
    {18, F, Database},    // check that the server loads the function library
    {19, F, Database},    // on the VYR host: back up the VYR database and push its archive files
    {20, C, Database},    // full backup with the VYR database in the set
    {21, C, Database},    // update including the VYR database
    {22, F, ServerLevel}, // list the backups of an alias folder with the VYR flag (pushes 5009)
    {23, F, Database},    // create a VYR database
    {24, C, Restore},     // restore, with the VYR database from the set
    {25, F, Database},    // on the VYR host: pull the named archive files and restore from them
    {26, C, Session},     // resolve a host name (failure: "0.0.0.0")
    {28, C, Restore},     // address of a host whose maintenance service answers (failure: "0.0.0.0")
    {29, C, Database},    // backup with reorganisation, with the VYR database in the set
    {30, F, ServerLevel}, // list log files (pushes 5011)
    {31, F, Database},    // end other attachments to the database
    {32, F, Database},    // repair the database file's header
    {40, C, Database},    // incremental backup (nbackup level file of the database, and its VYR database)
    {41, C, Database},    // incremental restore of a chain
    {42, C, Database},    // on the VYR host: incremental backup of the VYR database, files pushed (5008)
    {43, C, Database},    // on the VYR host: incremental restore from files pulled (5010)
    {44, F, ServerLevel}, // incremental-backup files of a database (XML text)
    {51, N, Session},     // version of the service (the end marker goes first)
    {52, N, Database},    // ConnectedUsersCount read (sent before the action is freed)
    {53, F, Restore},     // database information (push 5007)
    {54, F, Session},     // user name of the database user, enciphered ("n/a")
    {55, F, Session},     // password of the database user, enciphered ("n/a")
    {56, F, Session},     // password of the write-access user, enciphered ("n/a")
    {57, F, Session},     // does a file exist on the server
    {58, C, Database},    // MandantNr write
    {59, C, Database},    // MandantNr read (failure: 0)
    {60, C, Database},    // LoggingEnabled write, then read back
    {61, F, Database},    // LoggingEnabled read
    {62, F, Database},    // UpdatesForbidden write
    {63, F, Database},    // UpdatesForbidden read
    {64, C, Database},    // last backup write
    {65, C, Database},    // last backup read (failure: 0.0)
    {66, C, Database},    // last reorganisation write
    {67, C, Database},    // last reorganisation read (failure: 0.0)
    {68, C, Database},    // last restore write
    {69, C, Database},    // last restore read (failure: 0.0)
    {70, C, Database},    // Online write
    {71, C, Database},    // Online read
    {72, C, Database},    // BackupWeekDays write
    {73, C, Database},    // BackupWeekDays read (failure: 0)
    {74, C, Database},    // ReorgWeekDays write
    {75, C, Database},    // ReorgWeekDays read (failure: 0)
    {76, F, Database},    // DatabaseForcedWrites write
    {77, F, Database},    // DatabaseForcedWrites read
    {78, C, Database},    // LifeTimeCycle write
    {79, C, Database},    // LifeTimeCycle read (failure: 0)
    {80, C, Database},    // DatabaseSweepInterval write
    {81, C, Database},    // DatabaseSweepInterval read (failure: 0)
    {82, C, Database},    // KYVLimitUploadKiB read (failure: 0)
    {83, C, Database},    // KYVLimitUploadKiB write
    {84, C, Database},    // KYVLimitDownloadKiB read (failure: 0)
    {85, C, Database},    // KYVLimitDownloadKiB write
    {86, F, Database},    // VYRConnectionString read
    {87, F, Database},    // VYRConnectionString write (checked against its VYR host)
    {88, F, Restore},     // extended user information (push 5012)
    {90, F, Database},    // VYRForcedWrites write
    {91, F, Database},    // VYRForcedWrites read
    {92, C, Database},    // VYRSweepInterval write
    {93, C, Database},    // VYRSweepInterval read (failure: 0)
    {94, F, Database},    // TestEmailAddress read
    {95, F, Database},    // TestEmailAddress write
    {96, F, Database},    // does the header need a repair
    {97, F, Database},    // BackupMode write
    {98, F, Database},    // DatabaseIdentifier read (incremental-backup subfolder)
    {1000, N, Session},   // identity of the machine
};
} // namespace command_table

// The table's row of that number, or null when the service does not serve it.
const TCommandTableRow *FindCommandTableRow(int64_t ACode);

// The commands a session serves: table rows joined with their units' handlers. Filled before it is
// shared; a filled registry is only read, from any thread.
class TCommandRegistry {
public:
  struct TRow {
    int64_t Code;
    TCommandHandler Handler;
  };
  struct TCommand {
    TCommandTableRow Row;
    TCommandHandler Handler;
  };

  // Adds the rows of one unit. Raises std::logic_error for a number that the table does not give to
  // AUnit, or that is already registered.
  void Add(TCommandUnit AUnit, const std::vector<TRow> &ARows);
  // The command of that number, or null when no unit added it.
  const TCommand *Find(int64_t ACode) const;

  // A registry with the rows of every unit: what the service serves.
  static std::shared_ptr<const TCommandRegistry> AllUnits();

private:
  std::map<int64_t, TCommand> FCommands;
};

} // namespace vesk::service
