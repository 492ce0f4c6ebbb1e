/*
 * Runs one change-logging job and turns its failures into a count and a last message instead of
 * exceptions. Both public entry points meet in run, which resets the error state, binds a
 * temporary TVeskLog2DM to the caller's connection, loads the tables and then updates or drops
 * triggers. Progress and statement errors come back through the relays while that job is still
 * running. InstallLoggingDirectives connects the same path to the script engine's hook.
 */
#include "firebird/IBSQLScript_Logging_Progress_Unit.h"

#include "firebird/IBSQLScript.h"
#include "platform/TextEncoding.h"

#include <mutex>

namespace vesk::firebird {

std::string TIBSQLScript_Logging_Progress::FilterOf(const std::string &tables) {
  // Only the words themselves mean every table: "ALLGEMEIN" is a table of that name.
  const std::string text = vesk::platform::Trim(tables);
  // The match is case-sensitive and ignores surrounding blanks: " ALL " gives an empty filter,
  // while "all" comes back as a filter. Other text is returned untrimmed.
  return text == "ALL" || text == "ALL_TABLES" ? std::string() : tables;
}

std::string TIBSQLScript_Logging_Progress::LastError() const {
  std::lock_guard lock(FLastErrorLock);
  return FLastError;
}

// The count rises before the text is stored and outside the lock, so another thread may briefly
// see the new count with the previous message.
void TIBSQLScript_Logging_Progress::countError(const std::string &text) {
  FErrorCount.fetch_add(1);
  std::lock_guard lock(FLastErrorLock);
  FLastError = text;
}

void TIBSQLScript_Logging_Progress::UpdateLogging(vesk::fb::TIBDatabase *database,
                                                  vesk::fb::TIBTransaction *transaction,
                                                  const std::string &tables) {
  run(database, transaction, tables, false);
}

void TIBSQLScript_Logging_Progress::DropLogging(vesk::fb::TIBDatabase *database,
                                                vesk::fb::TIBTransaction *transaction,
                                                const std::string &tables) {
  run(database, transaction, tables, true);
}

void TIBSQLScript_Logging_Progress::run(vesk::fb::TIBDatabase *database,
                                        vesk::fb::TIBTransaction *transaction, const std::string &tables,
                                        bool drop) {
  // ErrorCount and LastError describe the latest run only, so one instance can be used again.
  FErrorCount.store(0);
  {
    std::lock_guard lock(FLastErrorLock);
    FLastError.clear();
  }
  const std::string filter = FilterOf(tables);
  try {
    vesk::base::TComponentPtr<TVeskLog2DM> dm(vesk::base::NewComponent<TVeskLog2DM>(nullptr));
    dm->SetDatabase(database);
    dm->SetTransaction(transaction);
    // The handlers are set before LoadTables so that reports made during loading are relayed too.
    dm->OnProcess = [this](vesk::base::TComponent *s, int32_t p, int32_t m, const std::string &t,
                           TDateTime st, TDateTime d) { ProgressRelay(s, p, m, t, st, d); };
    dm->OnError = [this](vesk::base::TComponent *s, const std::string &e, const std::string &t, int l,
                         bool &i) { ErrorRelay(s, e, t, l, i); };
    dm->LoadTables(filter);
    if (drop)
      dm->DropTriggers();
    else
      dm->UpdateTriggers();
  } catch (const std::exception &e) {
    // An exception that ends the run is counted here without a call to OnError.
    countError(e.what());
  } catch (...) {
    countError("unknown error");
  }
}

void TIBSQLScript_Logging_Progress::ProgressRelay(vesk::base::TComponent *, int32_t progress, int32_t maximum,
                                                  const std::string &text, TDateTime startTime,
                                                  TDateTime durationTime) {
  // Listeners receive this object as the sender, not the generator.
  if (OnProgress) OnProgress(this, progress, maximum, text, startTime, durationTime);
}

void TIBSQLScript_Logging_Progress::ErrorRelay(vesk::base::TComponent *sender, const std::string &error,
                                               const std::string &sqlText, int lineIndex, bool &ignore) {
  // Counted before the handler decides, so an ignored error still counts: three failing statements
  // give 3, and an exception ending the run afterwards makes it 4.
  countError(error);
  if (OnError)
    OnError(sender, error, sqlText, lineIndex, ignore);
  else
    ignore = true;
}

} // namespace vesk::firebird

namespace vesk::firebird {

void InstallLoggingDirectives() {
  static std::once_flag once;
  // Later calls leave the hook alone, even if another one was set in between.
  std::call_once(once, [] {
    TIBSQLScript::SetLoggingRun([](TIBSQLScript &, vesk::fb::TIBDatabase *database,
                                   vesk::fb::TIBTransaction *transaction, const std::string &tables,
                                   bool drop) {
      // Each directive gets a new object, so no error state carries over to the next.
      vesk::base::TComponentPtr<TIBSQLScript_Logging_Progress> run(
          vesk::base::NewComponent<TIBSQLScript_Logging_Progress>(nullptr));
      if (drop)
        run->DropLogging(database, transaction, tables);
      else
        run->UpdateLogging(database, transaction, tables);
    });
  });
}

} // namespace vesk::firebird
