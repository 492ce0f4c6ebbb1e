#pragma once
// CheckFirebirdDBSyntax: whether the server behind a connected database accepts the SQL of the
// product's scripts: table names as qualifiers beside an alias (RelaxedAliasChecking) and, before
// Firebird 3, unnamed result columns (OldColumnNaming). It probes the server with three
// statements in a read-only transaction of its own; it never reads the configuration file.
//
// True when every probe passed (or the check was skipped because Ctrl and Shift are held down);
// false when a message was collected. With RaiseOnError a failed check raises
// EFirebirdCheckSyntax with the messages; without, the message box hook shows them (headless
// programs have no hook: nothing is shown). A database that is not connected raises the layer's
// error. The hooks are process-wide, set once at start-up by GUI programs, read under a lock.
// Caller's thread.

#include "platform/fb/IBDatabase.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::firebird {

class EFirebirdCheckSyntax : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// What a probe statement answered: its result column names and the first field of its first row.
struct TSyntaxProbeResult {
  std::vector<std::string> ColumnNames;
  std::string FirstValue;
};
// Runs one probe statement; raises when the server refuses it.
using TSyntaxProbe = std::function<TSyntaxProbeResult(const std::string &sql)>;

bool CheckFirebirdDBSyntax(vesk::fb::TIBDatabase &database, bool RaiseOnError);
// The check over any probe (the database form passes one that opens the statements).
bool CheckFirebirdDBSyntax(const TSyntaxProbe &probe, bool RaiseOnError);

// The major version of an ENGINE_VERSION text; 1 when it has none.
int EngineMajorVersion(const std::string &engineVersion);

// GUI hooks: whether Ctrl and Shift are both held down now; a modal error box with an OK button.
using TModifierKeysProc = std::function<bool()>;
using TCheckSyntaxMessageProc = std::function<void(const std::string &text)>;
void SetCheckSyntaxHooks(TModifierKeysProc ctrlShiftDown, TCheckSyntaxMessageProc showError);

} // namespace vesk::firebird
