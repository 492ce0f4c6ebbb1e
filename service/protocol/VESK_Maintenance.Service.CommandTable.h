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
    {1, ReplyAndClose, ServerLevel},  // list backup folder aliases (pushes 5001)
    {2, ReplyAndClose, ServerLevel},  // list the entries of a folder (pushes 5004)
    {3, ReplyAndClose, ServerLevel},  // list the backups of an alias folder (pushes 5002)
    {4, ReplyAndClose, ServerLevel},  // delete a backup
    {5, ReplyAndClose, Session},      // clear the extra backup targets of the connection
    {6, ReplyAndClose, Session},      // add an extra backup target to the connection
    {7, ServeOn, Database},           // update the database
    {8, CloseAtOnce, Database},       // sweep
    {9, ReplyAndClose, Database},     // create the database
    {10, ReplyAndClose, Database},    // run a database event
    {11, ServeOn, Database},          // full backup
    {12, ServeOn, Restore},           // restore
    {13, ServeOn, Restore},           // reorganisation
    {14, ServeOn, Database},          // backup with reorganisation
    {15, ServeOn, Session},           // send a file of the server to the client
    {16, ServeOn, Session},           // store a file of the client on the server
    {17, ReplyAndClose, ServerLevel}, // list document destination paths (pushes 5001)
    {18, ReplyAndClose, Database},    // check that the server loads the function library
    {19, ReplyAndClose, Database},    // on the VYR host: back up the VYR database and push its archive files
    {20, ServeOn, Database},          // full backup with the VYR database in the set
    {21, ServeOn, Database},          // update including the VYR database
    {22, ReplyAndClose, ServerLevel}, // list the backups of an alias folder with the VYR flag (pushes 5009)
    {23, ReplyAndClose, Database},    // create a VYR database
    {24, ServeOn, Restore},           // restore, with the VYR database from the set
    {25, ReplyAndClose, Database},    // on the VYR host: pull the named archive files and restore from them
    {26, ServeOn, Session},           // resolve a host name (failure: "0.0.0.0")
    {28, ServeOn, Restore},  // address of a host whose maintenance service answers (failure: "0.0.0.0")
    {29, ServeOn, Database}, // backup with reorganisation, with the VYR database in the set
    {30, ReplyAndClose, ServerLevel}, // list log files (pushes 5011)
    {31, ReplyAndClose, Database},    // end other attachments to the database
    {32, ReplyAndClose, Database},    // repair the database file's header
    {40, ServeOn, Database}, // incremental backup (nbackup level file of the database, and its VYR database)
    {41, ServeOn, Database}, // incremental restore of a chain
    {42, ServeOn, Database}, // on the VYR host: incremental backup of the VYR database, files pushed (5008)
    {43, ServeOn, Database}, // on the VYR host: incremental restore from files pulled (5010)
    {44, ReplyAndClose, ServerLevel}, // incremental-backup files of a database (XML text)
    {51, CloseAtOnce, Session},       // version of the service (the end marker goes first)
    {52, CloseAtOnce, Database},      // ConnectedUsersCount read (sent before the action is freed)
    {53, ReplyAndClose, Restore},     // database information (push 5007)
    {54, ReplyAndClose, Session},     // user name of the database user, enciphered ("n/a")
    {55, ReplyAndClose, Session},     // password of the database user, enciphered ("n/a")
    {56, ReplyAndClose, Session},     // password of the write-access user, enciphered ("n/a")
    {57, ReplyAndClose, Session},     // does a file exist on the server
    {58, ServeOn, Database},          // MandantNr write
    {59, ServeOn, Database},          // MandantNr read (failure: 0)
    {60, ServeOn, Database},          // LoggingEnabled write, then read back
    {61, ReplyAndClose, Database},    // LoggingEnabled read
    {62, ReplyAndClose, Database},    // UpdatesForbidden write
    {63, ReplyAndClose, Database},    // UpdatesForbidden read
    {64, ServeOn, Database},          // last backup write
    {65, ServeOn, Database},          // last backup read (failure: 0.0)
    {66, ServeOn, Database},          // last reorganisation write
    {67, ServeOn, Database},          // last reorganisation read (failure: 0.0)
    {68, ServeOn, Database},          // last restore write
    {69, ServeOn, Database},          // last restore read (failure: 0.0)
    {70, ServeOn, Database},          // Online write
    {71, ServeOn, Database},          // Online read
    {72, ServeOn, Database},          // BackupWeekDays write
    {73, ServeOn, Database},          // BackupWeekDays read (failure: 0)
    {74, ServeOn, Database},          // ReorgWeekDays write
    {75, ServeOn, Database},          // ReorgWeekDays read (failure: 0)
    {76, ReplyAndClose, Database},    // DatabaseForcedWrites write
    {77, ReplyAndClose, Database},    // DatabaseForcedWrites read
    {78, ServeOn, Database},          // LifeTimeCycle write
    {79, ServeOn, Database},          // LifeTimeCycle read (failure: 0)
    {80, ServeOn, Database},          // DatabaseSweepInterval write
    {81, ServeOn, Database},          // DatabaseSweepInterval read (failure: 0)
    {82, ServeOn, Database},          // KYVLimitUploadKiB read (failure: 0)
    {83, ServeOn, Database},          // KYVLimitUploadKiB write
    {84, ServeOn, Database},          // KYVLimitDownloadKiB read (failure: 0)
    {85, ServeOn, Database},          // KYVLimitDownloadKiB write
    {86, ReplyAndClose, Database},    // VYRConnectionString read
    {87, ReplyAndClose, Database},    // VYRConnectionString write (checked against its VYR host)
    {88, ReplyAndClose, Restore},     // extended user information (push 5012)
    {90, ReplyAndClose, Database},    // VYRForcedWrites write
    {91, ReplyAndClose, Database},    // VYRForcedWrites read
    {92, ServeOn, Database},          // VYRSweepInterval write
    {93, ServeOn, Database},          // VYRSweepInterval read (failure: 0)
    {94, ReplyAndClose, Database},    // TestEmailAddress read
    {95, ReplyAndClose, Database},    // TestEmailAddress write
    {96, ReplyAndClose, Database},    // does the header need a repair
    {97, ReplyAndClose, Database},    // BackupMode write
    {98, ReplyAndClose, Database},    // DatabaseIdentifier read (incremental-backup subfolder)
    {1000, CloseAtOnce, Session},     // identity of the machine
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
