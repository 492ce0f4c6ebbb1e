#pragma once
// TVeskLog2DM: the generator of the change-logging triggers. It equips the user tables of a
// product database with three triggers each (after insert, update and delete) that write every
// change into the VESK$LOG_* tables while the logging switch GEN$VESK_LOGGING_ENABLED is above 0.
//
// A run: SetDatabase (and SetTransaction for the caller's transaction), LoadTables with a filter
// (empty: all tables), then UpdateTriggers (create missing, alter changed, leave current ones
// alone) or DropTriggers. The generated texts are compared character for character with the stored
// ones, so a second update right after the first emits nothing. Every table is loaded for its
// trigger names, whatever the filter, so names never depend on the filter.
//
// Ownership: a component; it owns its tables, its own transaction (IBTransaction1) and its
// queries; the database and a transaction given by SetTransaction stay the caller's. The
// product database provides STRING_PARAM32 (the filter splitter), VESK$LOG_EXCLUSIONS and the log
// tables and generators; none is created here. Caller's thread only.
// Errors: failures of one table leave that table out of the run; statement failures of a script
// go to OnError (and are ignored without a handler); other database errors propagate.

#include "base/qv_Classes.h"
#include "firebird/FBIB_Utils.h"
#include "platform/OleDate.h"
#include "platform/fb/IBDatabase.h"
#include "platform/fb/IBQuery.h"
#include "platform/fb/IBSQL.h"
#include "platform/fb/IBScript.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::firebird {

using vesk::platform::TDateTime;

// Progress of a change-logging run; AText holds at most 255 characters.
using TProcessEvent =
    std::function<void(vesk::base::TComponent *Sender, int32_t AProgress, int32_t AMaximum,
                       const std::string &AText, TDateTime AStartTime, TDateTime ADurationTime)>;
// A statement of a script failed; clearing Ignore stops the script.
using TIBScriptErrorEvent = std::function<void(vesk::base::TComponent *Sender, const std::string &Error,
                                               const std::string &SQLText, int LineIndex, bool &Ignore)>;

class TVeskLog2DM;
class TVeskTable;

// Text as it stands inside an SQL string literal: each single quote doubled, so that no name can
// end the literal.
std::string SQLLiteralText(const std::string &text);

struct TVeskLogTriggerRecord {
  bool Current = false; // exists and its normalised text equals the generated one
  bool Exists = false;
  std::string Source; // the stored trigger, normalised
  int32_t Position = 0;
  bool Inactive = false;
};

struct TVeskField {
  TVeskTable *Table = nullptr;
  int32_t KeyPosition = -1; // -1: no key column
  std::string Name;         // as it stands in SQL (quoted when needed)
  std::string Source;       // the column's domain
  int32_t FieldType = 0, SubType = 0, Length = 0;
};

struct TVeskTriggers {
  TVeskTable *Table = nullptr;
  int32_t Collision = 0; // 0 to 100
  TVeskLogTriggerRecord Update, Delete, Insert;
  TVeskLogTriggerRecord &Of(TLogTriggerKind kind);
  const TVeskLogTriggerRecord &Of(TLogTriggerKind kind) const;
};

class TVeskTable {
public:
  TVeskTable(TVeskLog2DM *dm, std::string name, bool skip);

  bool Skip;
  TVeskLog2DM *DM;
  std::string Name; // as stored, trimmed
  TVeskTriggers Triggers;
  std::vector<TVeskField> Fields; // key columns by key position, then the others

  // The name as it stands in SQL: bare when it is a plain upper-case name, else quoted.
  const std::string &SQLName() const { return FSQLName; }
  void SetSQLName(std::string name) { FSQLName = std::move(name); }
  // "LOG$" + stem + ["n"] + "$" + suffix, at most 31 characters, quoted unless plain.
  std::string BuildTriggerName(const std::string &suffix) const;
  std::string TriggerName(TLogTriggerKind kind) const;
  bool Excluded() const;

  // The generated texts (CR line ends; the trigger text ends in "END" + CR).
  std::string TriggerText(TLogTriggerKind kind) const;
  std::string AlterText(TLogTriggerKind kind) const;
  std::string GrantText(TLogTriggerKind kind) const; // four lines
  std::string GrantLines() const;                    // insert, update, delete: twelve lines
  bool NeedsWork() const;

private:
  std::string FSQLName;
};

class TVeskLog2DM : public vesk::base::TComponent {
public:
  explicit TVeskLog2DM(vesk::base::TComponent *AOwner);
  ~TVeskLog2DM() override;
  std::string ClassName() const override { return "TVeskLog2DM"; }
  void AfterConstruction() override;

  vesk::fb::TIBTransaction IBTransaction1;
  vesk::fb::TIBDataSet IBTables;
  vesk::fb::TIBDataSet IBFields;
  vesk::fb::TIBSQL IBTest;
  vesk::fb::TIBScript IBScriptExec;

  TProcessEvent OnProcess;
  TIBScriptErrorEvent OnError;

  void SetDatabase(vesk::fb::TIBDatabase *database);
  void SetTransaction(vesk::fb::TIBTransaction *transaction);
  vesk::fb::TIBDatabase *Database() const { return FDatabase; }
  vesk::fb::TIBTransaction *Transaction() const { return FTransaction; }

  void LoadTables(const std::string &filter);
  const std::vector<std::unique_ptr<TVeskTable>> &Tables() const { return FTables; }
  // The tables of VESK$LOG_EXCLUSIONS (read once per database); compare without regard to case.
  const std::vector<std::string> &GetExclusions();
  bool IsExcluded(const std::string &tableName);

  void UpdateTriggers();
  void DropTriggers();
  std::string BuildUpdateScript();
  std::string BuildDropScript();

  int32_t StatementCount() const { return FStatementCount; }
  int32_t StatementTotal() const { return FStatementTotal; }

  // The stored form of an existing trigger as it is compared with the generated text.
  static std::string NormalisedTrigger(const std::string &triggerName, const std::string &tableSQLName,
                                       bool inactive, const std::string &eventWord, int32_t position,
                                       const std::string &source);
  // A column name as it stands in SQL: bare when plain (A-Z first, then A-Z, 0-9, _ and $).
  static std::string QuoteColumnName(const std::string &name);
  static bool IsPlainName(const std::string &name);
  // The first count characters (not bytes) of a UTF-8 text.
  static std::string CutChars(const std::string &text, size_t count);

private:
  void ensureTransaction();
  void bindComponents();
  void loadTable(const std::string &name, bool doHandle, int32_t index, int32_t count);
  void readFields(TVeskTable &table);
  void completeKeys(TVeskTable &table);
  void testSelectability(TVeskTable &table);
  void setUpTriggers(TVeskTable &table);
  void readExistingTriggers(TVeskTable &table);
  bool probe(const std::string &sql);
  std::string buildScript(bool onlyTablesNeedingWork,
                          const std::function<void(const TVeskTable &, std::string &)> &append);
  void runScript(const std::string &script);
  void report(int32_t progress, int32_t maximum, const std::string &text, TDateTime start,
              TDateTime duration);

  void IBScriptExecParse(vesk::fb::TIBScript &sender, const std::string &sqlText);
  void IBScriptExecParseError(vesk::fb::TIBScript &sender, const std::string &error,
                              const std::string &sqlText, int lineIndex);
  void IBScriptExecExecuteError(vesk::fb::TIBScript &sender, const std::string &error,
                                const std::string &sqlText, int lineIndex, bool &ignore);

  std::unique_ptr<std::vector<std::string>> FExclusions;
  std::vector<std::unique_ptr<TVeskTable>> FTables;
  vesk::fb::TIBDatabase *FDatabase = nullptr;
  int32_t FStatementCount = 0;
  int32_t FStatementTotal = 0;
  TDateTime FStartTime = 0;
  vesk::fb::TIBTransaction *FTransaction = nullptr;
  bool FAllTables = false;
};

} // namespace vesk::firebird
