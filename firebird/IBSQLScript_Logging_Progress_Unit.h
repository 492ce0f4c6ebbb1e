#pragma once
// TIBSQLScript_Logging_Progress: the entry point of a change-logging run, without a window (none
// of its callers ever shows one). It creates a TVeskLog2DM, binds it to the caller's database and
// transaction, loads the tables and installs (UpdateLogging) or removes (DropLogging) their
// triggers, relaying the generator's progress and statement errors.
//
// A run never raises: every failure is swallowed, but counted (ErrorCount, changed only by atomic
// increments) and the last one kept (LastError), so that a caller can report it. Statement errors
// go to OnError when set; without it the script goes on with the next statement. The table list
// text "ALL" or "ALL_TABLES" means every table; any other text is a filter of table names.
// Ownership: a component; the database and transaction stay the caller's. Runs on the caller's
// thread; ErrorCount may be read from any thread.

#include "firebird/VeskLog2DMUnit.h"

#include <atomic>
#include <mutex>
#include <string>

namespace vesk::firebird {

class TIBSQLScript_Logging_Progress : public vesk::base::TComponent {
public:
  explicit TIBSQLScript_Logging_Progress(vesk::base::TComponent *AOwner) : TComponent(AOwner) {}
  std::string ClassName() const override { return "TIBSQLScript_Logging_Progress"; }

  TProcessEvent OnProgress;
  TIBScriptErrorEvent OnError;

  void UpdateLogging(vesk::fb::TIBDatabase *database, vesk::fb::TIBTransaction *transaction,
                     const std::string &tables);
  void DropLogging(vesk::fb::TIBDatabase *database, vesk::fb::TIBTransaction *transaction,
                   const std::string &tables);

  int32_t ErrorCount() const { return FErrorCount.load(); }
  std::string LastError() const;

  // The filter that a table list text stands for (empty: every table).
  static std::string FilterOf(const std::string &tables);

  // The relays the generator reports through.
  void ProgressRelay(vesk::base::TComponent *sender, int32_t progress, int32_t maximum,
                     const std::string &text, TDateTime startTime, TDateTime durationTime);
  void ErrorRelay(vesk::base::TComponent *sender, const std::string &error, const std::string &sqlText,
                  int lineIndex, bool &ignore);

private:
  void run(vesk::fb::TIBDatabase *database, vesk::fb::TIBTransaction *transaction, const std::string &tables,
           bool drop);
  void countError(const std::string &text);

  std::atomic<int32_t> FErrorCount{0};
  mutable std::mutex FLastErrorLock;
  std::string FLastError;
};

} // namespace vesk::firebird

namespace vesk::firebird {

// Makes the LOG CREATE, LOG UPDATE and LOG DROP directives of the script engine run through
// TIBSQLScript_Logging_Progress (the engine's process-wide logging hook). Idempotent; any thread.
void InstallLoggingDirectives();

} // namespace vesk::firebird
