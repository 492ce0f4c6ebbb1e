/*
 * Generates, compares and installs the triggers that log inserts, updates and deletes of user
 * tables into the VESK$LOG tables. LoadTables reads tables, fields and keys from the system
 * tables, settles trigger names and compares the triggers in the database with freshly generated
 * text. The update and drop scripts are built from that loaded state, so LoadTables must come
 * first, and run through IBScriptExec, whose events drive progress, periodic commits and error
 * reports. IBTest is shared by the probes and the small lookups, so a result must be read out
 * before another helper is called.
 */
#include "firebird/VeskLog2DMUnit.h"

#include "firebird/qv_SQLFormat.h"
#include "platform/TextEncoding.h"
#include "platform/fb/IBError.h"
#include "platform/fb/SQLIdentifier.h"

#include <algorithm>
#include <cctype>

namespace vesk::firebird {

using namespace vesk::fb;
using vesk::platform::Trim;

namespace {

// Characters left for stem and tail after the four of LOG$, which keeps a whole trigger name
// within 31, the classic Firebird limit for identifiers.
constexpr int kNameStemLength = 27;
constexpr size_t kMaxEventText = 255;
constexpr int kCommitInterval = 100;
// Stands in for the real suffix when two tables are checked for clashing trigger names, so that
// one comparison covers all three kinds.
constexpr const char *kCollisionSuffix = "XX";

// One row per relation, whatever the number of filter rows: a table named twice, or matched by
// several rows, must not be loaded twice (it would get a second set of triggers).
constexpr const char *kTablesSQL =
    "SELECT R.RDB$RELATION_NAME,\r"
    "  MAX(CASE WHEN (S.OUT_PARAM IS NULL) OR (TRIM(S.OUT_PARAM) = '') OR\r"
    "    (UPPER(TRIM(R.RDB$RELATION_NAME)) = UPPER(TRIM(S.OUT_PARAM))) THEN 1 ELSE 0 END) AS DOHANDLE\r"
    "FROM STRING_PARAM32(:IN_FILTER) S CROSS JOIN RDB$RELATIONS R\r"
    "WHERE (COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0) AND (R.RDB$RELATION_NAME NOT CONTAINING '$')\r"
    "  AND (R.RDB$VIEW_SOURCE IS NULL)\r"
    "GROUP BY R.RDB$RELATION_NAME\r"
    "ORDER BY R.RDB$RELATION_NAME";

// Key columns come first, by their lowest position in any primary, unique or foreign key; the rest
// follow in table order with a null KEY_FIELD. Computed columns and the four user and date stamp
// columns are left out, so changes to them are not logged.
constexpr const char *kFieldsSQL =
    "SELECT X.FIELD_NAME, X.KEY_FIELD, X.FIELD_SOURCE, X.FIELD_TYPE, X.FIELD_SUB_TYPE, X.FIELD_LENGTH\r"
    "FROM (SELECT RF.RDB$FIELD_NAME AS FIELD_NAME,\r"
    "    (SELECT MIN(ISEG.RDB$FIELD_POSITION) FROM RDB$RELATION_CONSTRAINTS RC\r"
    "       JOIN RDB$INDEX_SEGMENTS ISEG ON ISEG.RDB$INDEX_NAME = RC.RDB$INDEX_NAME\r"
    "     WHERE RC.RDB$RELATION_NAME = RF.RDB$RELATION_NAME AND RC.RDB$INDEX_NAME IS NOT NULL\r"
    "       AND RC.RDB$CONSTRAINT_TYPE IN ('PRIMARY KEY', 'UNIQUE', 'FOREIGN KEY')\r"
    "       AND ISEG.RDB$FIELD_NAME = RF.RDB$FIELD_NAME) AS KEY_FIELD,\r"
    "    RF.RDB$FIELD_SOURCE AS FIELD_SOURCE, COALESCE(F.RDB$FIELD_TYPE, 0) AS FIELD_TYPE,\r"
    "    COALESCE(F.RDB$FIELD_SUB_TYPE, 0) AS FIELD_SUB_TYPE, COALESCE(F.RDB$FIELD_LENGTH, 0) AS "
    "FIELD_LENGTH,\r"
    "    RF.RDB$FIELD_POSITION AS FIELD_POSITION\r"
    "  FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE\r"
    "  WHERE RF.RDB$RELATION_NAME = :RDB$RELATION_NAME AND COALESCE(RF.RDB$SYSTEM_FLAG, 0) = 0\r"
    "    AND F.RDB$FIELD_TYPE < 260 AND F.RDB$COMPUTED_SOURCE IS NULL\r"
    "    AND TRIM(RF.RDB$FIELD_NAME) NOT IN ('DBUSER', 'DBKORRUSER', 'DBDATE', 'DBKORRDATE')) X\r"
    "ORDER BY CASE WHEN X.KEY_FIELD IS NULL THEN 1 ELSE 0 END, X.KEY_FIELD, X.FIELD_POSITION";

// The server leaves RDB$INDEX_INACTIVE null for an index that was never switched: null is active.
constexpr const char *kUniqueIndexSQL =
    "SELECT DISTINCT ISEG.RDB$FIELD_NAME \rFROM RDB$INDICES I LEFT JOIN RDB$INDEX_SEGMENTS ISEG ON "
    "ISEG.RDB$INDEX_NAME=I.RDB$INDEX_NAME\rWHERE I.RDB$RELATION_NAME='%s' AND I.RDB$UNIQUE_FLAG>0 AND "
    "COALESCE(I.RDB$INDEX_INACTIVE,0)=0";

constexpr const char *kTriggerSQL =
    "SELECT RDB$TRIGGER_SOURCE, RDB$TRIGGER_INACTIVE, RDB$FLAGS, RDB$TRIGGER_SEQUENCE  "
    "from RDB$TRIGGERS where RDB$TRIGGER_NAME='%s'";

constexpr const char *kExclusionsSQL = "SELECT DISTINCT TABLE_NAME FROM VESK$LOG_EXCLUSIONS ORDER BY 1";

constexpr std::array<TLogTriggerKind, 3> kInsertUpdateDelete = {
    TLogTriggerKind::Insert, TLogTriggerKind::Update, TLogTriggerKind::Delete};

const char *eventWord(TLogTriggerKind kind) {
  switch (kind) {
  case TLogTriggerKind::Insert:
    return "INSERT";
  case TLogTriggerKind::Update:
    return "UPDATE";
  default:
    return "DELETE";
  }
}

const char *suffixOf(TLogTriggerKind kind) {
  return LogTriggerSuffixes[static_cast<size_t>(kind)];
}

// The stored form of a name that may stand in double quotes.
std::string unquoted(const std::string &name) {
  if (name.size() < 2 || name.front() != '"' || name.back() != '"') return name;
  std::string out;
  // Skips the outer quotes and turns each doubled quote inside into one: "a""b" becomes a"b. The
  // system tables store names in this form, so lookups and comparisons there need it.
  for (size_t i = 1; i + 1 < name.size(); ++i) {
    out += name[i];
    if (name[i] == '"' && name[i + 1] == '"') ++i;
  }
  return out;
}

std::string withoutChar(std::string text, char c) {
  text.erase(std::remove(text.begin(), text.end(), c), text.end());
  return text;
}

// Lines of a text, split at CR (LF removed first).
std::vector<std::string> crLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\r', start);
    if (end == std::string::npos) {
      // The rest after the last CR is a line too, so text ending in CR yields a final empty line
      // and empty text yields one empty line.
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

} // namespace

// ---------------------------------------------------------------------------------------------

std::string SQLLiteralText(const std::string &text) {
  std::string out;
  for (char c : text) {
    out += c;
    // Doubling the quote keeps it inside the SQL literal: O'Neil becomes O''Neil.
    if (c == '\'') out += '\'';
  }
  return out;
}

TVeskLogTriggerRecord &TVeskTriggers::Of(TLogTriggerKind kind) {
  return kind == TLogTriggerKind::Insert ? Insert : kind == TLogTriggerKind::Update ? Update : Delete;
}

const TVeskLogTriggerRecord &TVeskTriggers::Of(TLogTriggerKind kind) const {
  return kind == TLogTriggerKind::Insert ? Insert : kind == TLogTriggerKind::Update ? Update : Delete;
}

TVeskTable::TVeskTable(TVeskLog2DM *dm, std::string name, bool skip)
    : Skip(skip), DM(dm), Name(std::move(name)) {
  // Fields and triggers point back at their table. The data module holds tables by unique_ptr, so
  // these pointers stay valid while its list grows or is compacted.
  Triggers.Table = this;
  FSQLName = StoredNameIdentifier(Name);
}

// Shortens the table part, never the tail, so the suffix and collision number always survive. For
// the suffix XX the tail $XX takes 3 characters and leaves 24 for the table; with collision number
// 5 the tail is 5$XX and 23 are left. Quotes are removed before cutting and the finished name is
// quoted again if it needs it.
std::string TVeskTable::BuildTriggerName(const std::string &suffix) const {
  std::string tail = "$" + suffix;
  if (Triggers.Collision > 0) tail = std::to_string(Triggers.Collision) + tail;
  const std::string stem = TVeskLog2DM::CutChars(
      withoutChar(FSQLName, '"'), size_t(std::max<int>(0, kNameStemLength - int(tail.size()))));
  const std::string name = "LOG$" + stem + tail;
  return StoredNameIdentifier(name);
}

std::string TVeskTable::TriggerName(TLogTriggerKind kind) const {
  return BuildTriggerName(suffixOf(kind));
}

bool TVeskTable::Excluded() const {
  return DM->IsExcluded(Name);
}

// Produces the full CREATE statement with CR line ends. This text is also the yardstick for
// existing triggers: readExistingTriggers compares it character by character, so even a changed
// space here makes all installed triggers outdated and has them altered on the next update.
std::string TVeskTable::TriggerText(TLogTriggerKind kind) const {
  const std::string &T = FSQLName;
  const std::string N = TriggerName(kind);
  // An excluded table still gets its triggers, but switched off. Adding or removing an exclusion
  // therefore changes this text and leads to an ALTER.
  const std::string A = Excluded() ? "INACTIVE" : "ACTIVE";
  const char *O = kind == TLogTriggerKind::Insert ? "I" : kind == TLogTriggerKind::Update ? "U" : "D";
  // Key values come from the row as it was before the change; an insert has no old row, so it uses
  // NEW.
  const char *R = kind == TLogTriggerKind::Insert ? "NEW" : "OLD";
  std::string s;
  auto line = [&s](const std::string &text) { s += text + "\r"; };
  line("CREATE TRIGGER " + N + " FOR " + T);
  line(A + " AFTER " + eventWord(kind) + " POSITION 32767");
  line("AS");
  line("DECLARE VARIABLE TID BIGINT;");
  line("BEGIN");
  // GEN_ID with step 0 reads the generator without moving it, so logging can be switched for the
  // whole database without touching the triggers.
  line("  IF (GEN_ID(GEN$VESK_LOGGING_ENABLED,0)>0) THEN");
  line("  BEGIN");
  // The ID is drawn once and kept in TID, because the key and field rows below refer to the same
  // log entry.
  line("    TID = GEN_ID(VESK$LOG_TABLES_GEN,1);");
  line("    INSERT INTO VESK$LOG_TABLES (ID, TABLE_NAME, OPERATION, DATE_TIME, "
       "USER_NAME, ID_CONNECTION, ID_TRANSACTION, LIFE_TIME_CYCLE)");
  line("      VALUES (:TID, '" + SQLLiteralText(T) + "', '" + O +
       "', CURRENT_TIMESTAMP, CURRENT_USER ,CURRENT_CONNECTION,"
       "CURRENT_TRANSACTION,GEN_ID(GEN$LIFE_TIME_CYCLE, 0));");
  for (const TVeskField &f : Fields) {
    if (f.KeyPosition < 0) continue;
    // One row per key column, so a key of two columns gives two rows with the same TID.
    line("    INSERT INTO VESK$LOG_KEYS (LOG_TABLES_ID, KEY_FIELD, KEY_VALUE)");
    line("      VALUES (:TID, '" + SQLLiteralText(f.Name) + "', " + R + "." + f.Name + ");");
  }
  for (const TVeskField &f : Fields) {
    const std::string &C = f.Name;
    switch (kind) {
    case TLogTriggerKind::Insert:
      // Columns left null by an insert are not logged.
      line("    IF (NEW." + C + " IS NOT NULL) THEN");
      line("      INSERT INTO VESK$LOG_FIELDS (LOG_TABLES_ID, FIELD_NAME, OLD_VALUE, NEW_VALUE)");
      line("        VALUES (:TID, '" + SQLLiteralText(C) + "', NULL, NEW." + C + ");");
      break;
    case TLogTriggerKind::Update:
      // IS DISTINCT FROM also catches changes to or from null, where a plain <> would give null
      // and skip the row. Null to 5 is logged, null to null is not.
      line("    IF (OLD." + C + " IS DISTINCT FROM NEW." + C + ") THEN");
      line("      INSERT INTO VESK$LOG_FIELDS (LOG_TABLES_ID, FIELD_NAME, OLD_VALUE, NEW_VALUE)");
      line("        VALUES (:TID,'" + SQLLiteralText(C) + "',OLD." + C + ", NEW." + C + ");");
      break;
    case TLogTriggerKind::Delete:
      line("    INSERT INTO VESK$LOG_FIELDS (LOG_TABLES_ID, FIELD_NAME, OLD_VALUE, NEW_VALUE)");
      line("      VALUES (:TID,'" + SQLLiteralText(C) + "',OLD." + C + ", NULL);");
      break;
    }
  }
  line("  END");
  line("END");
  return s;
}

// Reuses the CREATE text and swaps only its first line, so that a created and an altered trigger
// have the same body. The final Trim drops the CR at the end, and BuildUpdateScript puts the
// terminator directly behind END.
std::string TVeskTable::AlterText(TLogTriggerKind kind) const {
  std::vector<std::string> lines = crLines(TriggerText(kind));
  // The first line names the trigger only: an ALTER cannot move a trigger to another table.
  lines[0] = "ALTER  TRIGGER " + TriggerName(kind);
  std::string s;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) s += '\r';
    s += lines[i];
  }
  return Trim(s);
}

// Four statements per trigger. BuildUpdateScript relies on this number for its progress total.
std::string TVeskTable::GrantText(TLogTriggerKind kind) const {
  const std::string N = TriggerName(kind);
  return "GRANT UPDATE,REFERENCES ON " + FSQLName + " TO TRIGGER " + N + ";\r" +
         "GRANT INSERT ON VESK$LOG_TABLES TO TRIGGER " + N + ";\r" +
         "GRANT INSERT ON VESK$LOG_KEYS TO TRIGGER " + N + ";\r" +
         "GRANT INSERT ON VESK$LOG_FIELDS TO TRIGGER " + N + ";\r";
}

std::string TVeskTable::GrantLines() const {
  std::string s;
  for (TLogTriggerKind kind : kInsertUpdateDelete)
    s += GrantText(kind);
  return s;
}

bool TVeskTable::NeedsWork() const {
  return !Triggers.Insert.Current || !Triggers.Update.Current || !Triggers.Delete.Current;
}

// ---------------------------------------------------------------------------------------------

TVeskLog2DM::TVeskLog2DM(vesk::base::TComponent *AOwner) : TComponent(AOwner) {
  // Both table queries are prepared with their text here and only get parameters later. The script
  // callbacks capture this, so the object must stay at its address.
  IBTables.SetSQL(kTablesSQL);
  IBTables.BufferChunks = 3000;
  IBFields.SetSQL(kFieldsSQL);
  IBScriptExec.Terminator = ";";
  IBScriptExec.OnParse = [this](TIBScript &s, const std::string &t) { IBScriptExecParse(s, t); };
  IBScriptExec.OnParseError = [this](TIBScript &s, const std::string &e, const std::string &t, int l) {
    IBScriptExecParseError(s, e, t, l);
  };
  IBScriptExec.OnExecuteError = [this](TIBScript &s, const std::string &e, const std::string &t, int l,
                                       bool &i) { IBScriptExecExecuteError(s, e, t, l, i); };
}

TVeskLog2DM::~TVeskLog2DM() {
  FTables.clear();
  FExclusions.reset();
  // The queries leave the transactions before they go.
  IBTables.Close();
  IBFields.Close();
  IBTest.Close();
}

void TVeskLog2DM::AfterConstruction() {
  ensureTransaction();
}

void TVeskLog2DM::ensureTransaction() {
  // Falls back to the module's own transaction only if none was set; later calls change nothing.
  if (!FTransaction) {
    FTransaction = &IBTransaction1;
    bindComponents();
  }
}

void TVeskLog2DM::bindComponents() {
  IBTables.SetDatabase(FDatabase);
  IBTables.SetTransaction(FTransaction);
  IBFields.SetDatabase(FDatabase);
  IBFields.SetTransaction(FTransaction);
  IBTest.SetDatabase(FDatabase);
  IBTest.SetTransaction(FTransaction);
  IBScriptExec.Database = FDatabase;
  IBScriptExec.Transaction = FTransaction;
}

void TVeskLog2DM::SetDatabase(TIBDatabase *database) {
  ensureTransaction();
  // The exclusions belong to the old database and are read again on next use.
  FExclusions.reset();
  FDatabase = database;
  bindComponents();
  // An active transaction keeps its default database; only an idle one is redirected, and then
  // started if there is a database.
  if (FTransaction->DefaultDatabase() != database && !FTransaction->Active())
    FTransaction->SetDefaultDatabase(database);
  if (database && !FTransaction->Active()) FTransaction->StartTransaction();
}

void TVeskLog2DM::SetTransaction(TIBTransaction *transaction) {
  if (transaction == FTransaction) return;
  // The queries are closed while still bound to the old transaction. Null selects the module's own
  // transaction again.
  IBTables.Close();
  IBFields.Close();
  IBTest.Close();
  FTransaction = transaction ? transaction : &IBTransaction1;
  bindComponents();
}

const std::vector<std::string> &TVeskLog2DM::GetExclusions() {
  // Read once and kept until SetDatabase is called. A failing query, for instance for want of the
  // table, also leaves a list behind, so it is not repeated for each table.
  if (!FExclusions) {
    FExclusions = std::make_unique<std::vector<std::string>>();
    try {
      IBTest.Close();
      IBTest.SetSQL(kExclusionsSQL);
      for (IBTest.ExecQuery(); !IBTest.Eof(); IBTest.Next())
        FExclusions->push_back(Trim(IBTest.Fields(0).AsString()));
      IBTest.Close();
    } catch (const std::exception &) {
      IBTest.Close(); // a database without exclusions
    }
  }
  return *FExclusions;
}

bool TVeskLog2DM::IsExcluded(const std::string &tableName) {
  const auto &list = GetExclusions();
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string &name) { return vesk::platform::SameText(name, tableName); });
}

bool TVeskLog2DM::IsPlainName(const std::string &name) {
  return IsPlainStoredName(name);
}

std::string TVeskLog2DM::QuoteColumnName(const std::string &name) {
  return StoredNameIdentifier(name);
}

std::string TVeskLog2DM::CutChars(const std::string &text, size_t count) {
  // Counts characters, not bytes, so a multibyte UTF-8 character is never split. Text shorter than
  // count comes back whole.
  size_t pos = 0;
  for (size_t chars = 0; chars < count && pos < text.size(); ++chars) {
    char32_t cp;
    vesk::platform::DecodeUtf8Char(text, pos, cp);
  }
  return text.substr(0, pos);
}

// Rebuilds a CREATE statement from the catalogue columns in exactly the layout of TriggerText. LF
// is dropped and the end is trimmed to a single CR, so line-end differences alone do not make a
// trigger look outdated.
std::string TVeskLog2DM::NormalisedTrigger(const std::string &triggerName, const std::string &tableSQLName,
                                           bool inactive, const std::string &event, int32_t position,
                                           const std::string &source) {
  std::string text = "CREATE TRIGGER " + triggerName + " FOR " + tableSQLName + "\r" +
                     (inactive ? "INACTIVE" : "ACTIVE") + " AFTER " + event + " POSITION " +
                     std::to_string(position) + "\r" + source;
  return Trim(withoutChar(text, '\n')) + "\r";
}

void TVeskLog2DM::report(int32_t progress, int32_t maximum, const std::string &text, TDateTime start,
                         TDateTime duration) {
  if (OnProcess) OnProcess(this, progress, maximum, CutChars(text, kMaxEventText), start, duration);
}

// ---------------------------------------------------------------------------------------------

void TVeskLog2DM::LoadTables(const std::string &filter) {
  const std::string f = platform::AsciiUpper(Trim(filter));
  FTables.clear();
  ensureTransaction();
  IBTables.Close();
  if (f.empty()) {
    IBTables.ParamByName("IN_FILTER").Clear();
    FAllTables = true;
  } else {
    IBTables.ParamByName("IN_FILTER").SetAsString(f);
    FAllTables = false;
  }
  IBTables.Open();
  // All rows are fetched first so that RecordCount is the full total for the progress reports.
  // They are then copied out and the query closed before loadTable runs further queries.
  IBTables.FetchAll();
  const int32_t count = IBTables.RecordCount();
  std::vector<std::pair<std::string, bool>> rows;
  for (IBTables.First(); !IBTables.Eof(); IBTables.Next())
    rows.emplace_back(Trim(IBTables.Fields(0).AsString()), IBTables.Fields(1).AsInteger() > 0);
  IBTables.Close();
  for (const auto &[name, doHandle] : rows)
    loadTable(name, doHandle, int32_t(FTables.size()), count);
  // Tables outside the filter were needed only while names were being assigned; no script may
  // touch them.
  FTables.erase(std::remove_if(FTables.begin(), FTables.end(), [](const auto &t) { return t->Skip; }),
                FTables.end());
  if (OnProcess && FAllTables) OnProcess(this, 0, 100, "", 0, 0);
}

void TVeskLog2DM::loadTable(const std::string &name, bool doHandle, int32_t index, int32_t count) {
  if (!doHandle) {
    // A table outside the filter is loaded by name alone, so that its trigger names still count in
    // the collision check of the tables after it.
    auto table = std::make_unique<TVeskTable>(this, name, true);
    setUpTriggers(*table);
    FTables.push_back(std::move(table));
    return;
  }
  if (FAllTables) report(index, count, "Analysiere Tabelle " + name, 0, 0);
  try {
    auto table = std::make_unique<TVeskTable>(this, name, false);
    // An unquoted name that cannot be selected from is tried as a keyword and quoted from here on.
    if (!table->SQLName().starts_with('"') &&
        !probe("SELECT FIRST 0 1 FROM " + table->SQLName() + " WHERE 1=2"))
      table->SetSQLName(QuotedSQLIdentifier(name)); // a reserved word
    // The order matters: keys are completed on the fields read, the probe settles how columns are
    // written, and the collision number fixes the trigger names. Only then can
    // readExistingTriggers look them up and compare their text.
    readFields(*table);
    completeKeys(*table);
    testSelectability(*table);
    setUpTriggers(*table);
    readExistingTriggers(*table);
    FTables.push_back(std::move(table));
  } catch (const std::exception &) {
    IBFields.Close();
    IBTest.Close(); // this table stays out of the run
  }
}

void TVeskLog2DM::readFields(TVeskTable &table) {
  IBFields.Close();
  IBFields.ParamByName("RDB$RELATION_NAME").SetAsString(table.Name);
  IBFields.Open();
  for (IBFields.First(); !IBFields.Eof(); IBFields.Next()) {
    TVeskField f;
    f.Table = &table;
    // -1 marks a column outside every key; TriggerText writes key rows from 0 upwards.
    f.KeyPosition = IBFields.Fields(1).IsNull() ? -1 : IBFields.Fields(1).AsInteger();
    f.Name = QuoteColumnName(Trim(IBFields.Fields(0).AsString()));
    f.Source = Trim(IBFields.Fields(2).AsString());
    f.FieldType = IBFields.Fields(3).AsInteger();
    f.SubType = IBFields.Fields(4).AsInteger();
    f.Length = IBFields.Fields(5).AsInteger();
    table.Fields.push_back(std::move(f));
  }
  IBFields.Close();
}

// Fallback for tables without any constraint key: every column of any active unique index becomes
// a key column, all with position 0. If there is none either, the log entries carry no key rows.
void TVeskLog2DM::completeKeys(TVeskTable &table) {
  if (std::any_of(table.Fields.begin(), table.Fields.end(),
                  [](const TVeskField &f) { return f.KeyPosition >= 0; }))
    return;
  IBTest.Close();
  IBTest.SetSQL(Format(kUniqueIndexSQL, {SQLLiteralText(table.Name)}));
  std::vector<std::string> segments;
  for (IBTest.ExecQuery(); !IBTest.Eof(); IBTest.Next())
    segments.push_back(Trim(IBTest.Fields(0).AsString()));
  IBTest.Close();
  for (TVeskField &f : table.Fields) {
    if (f.KeyPosition >= 0) continue;
    // Field names are held in SQL form, the index segments in stored form, hence the unquoting.
    if (std::find(segments.begin(), segments.end(), unquoted(f.Name)) != segments.end()) f.KeyPosition = 0;
  }
}

// Lets the server judge whether a statement is valid. The selects passed in return no rows, so
// only preparing and executing them counts. Database errors mean false; other exceptions go on to
// loadTable, which drops the table.
bool TVeskLog2DM::probe(const std::string &sql) {
  try {
    IBTest.Close();
    IBTest.SetSQL(sql);
    IBTest.ExecQuery();
    IBTest.Close();
    return true;
  } catch (const EIBError &) {
    IBTest.FreeHandle();
    return false;
  }
}

void TVeskLog2DM::testSelectability(TVeskTable &table) {
  if (table.Fields.empty()) return;
  auto select = [&](const std::string &columns) {
    return "SELECT FIRST 0 " + columns + " FROM " + table.SQLName() + " WHERE 1=2";
  };
  auto allColumns = [&] {
    std::string columns;
    for (const TVeskField &f : table.Fields)
      columns += (columns.empty() ? "" : ", ") + f.Name;
    return columns;
  };
  // The usual case costs one query; columns are probed one by one only if the combined select
  // fails.
  if (probe(select(allColumns()))) return;
  for (TVeskField &f : table.Fields)
    if (!f.Name.starts_with('"') && !probe(select(f.Name))) f.Name = QuotedSQLIdentifier(f.Name);
  probe(select(allColumns()));
}

void TVeskLog2DM::setUpTriggers(TVeskTable &table) {
  // Compares against the tables loaded so far and counts up until the name is free. Two long names
  // with the same first 24 characters clash at 0; the later table then gets 1, as in LOG$ plus 23
  // characters plus 1$XX. The number depends on load order, which is why kTablesSQL sorts by name.
  table.Triggers.Collision = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string mine = table.BuildTriggerName(kCollisionSuffix);
    const bool taken = std::any_of(FTables.begin(), FTables.end(), [&](const auto &other) {
      return other.get() != &table && other->BuildTriggerName(kCollisionSuffix) == mine;
    });
    if (!taken) return;
    if (attempt < 99) ++table.Triggers.Collision;
  }
}

void TVeskLog2DM::readExistingTriggers(TVeskTable &table) {
  for (TLogTriggerKind kind : kInsertUpdateDelete) {
    TVeskLogTriggerRecord &rec = table.Triggers.Of(kind);
    const std::string name = table.TriggerName(kind);
    IBTest.Close();
    IBTest.SetSQL(Format(kTriggerSQL, {SQLLiteralText(unquoted(name))}));
    IBTest.ExecQuery();
    // Clears what an earlier look found, so a missing trigger counts as neither existing nor
    // current.
    rec = {};
    if (!IBTest.Eof()) {
      rec.Exists = true;
      rec.Inactive = IBTest.Fields(1).AsInteger() != 0;
      rec.Position = IBTest.Fields(3).AsInteger();
      rec.Source = NormalisedTrigger(name, table.SQLName(), rec.Inactive, eventWord(kind), rec.Position,
                                     IBTest.Fields(0).AsString());
      // All fields must have been read by now: TriggerText asks for the exclusions, and their
      // first load reuses IBTest. A different position, state or body makes the trigger outdated.
      rec.Current = rec.Source == table.TriggerText(kind);
    }
    IBTest.Close();
  }
}

// ---------------------------------------------------------------------------------------------

std::string TVeskLog2DM::buildScript(bool onlyTablesNeedingWork,
                                     const std::function<void(const TVeskTable &, std::string &)> &append) {
  // Both counters restart with each script; append adds to the total and the parse event counts up
  // towards it.
  FStatementCount = 0;
  FStatementTotal = 0;
  std::string script;
  const int32_t count = int32_t(FTables.size());
  for (int32_t i = 0; i < count; ++i) {
    const TVeskTable &table = *FTables[size_t(i)];
    if (onlyTablesNeedingWork && !table.NeedsWork()) continue;
    report(i, count, "DDL " + table.Name, 0, 0);
    append(table, script);
  }
  return script;
}

std::string TVeskLog2DM::BuildUpdateScript() {
  return buildScript(true, [this](const TVeskTable &table, std::string &script) {
    // Trigger bodies contain semicolons, so the terminator is ^ while they are parsed and goes
    // back to ; for the grants.
    script += "SET TERM ^ ;\r";
    for (TLogTriggerKind kind : kInsertUpdateDelete) {
      const TVeskLogTriggerRecord &rec = table.Triggers.Of(kind);
      if (rec.Current) continue;
      script += rec.Exists ? table.AlterText(kind) + "^\r" : table.TriggerText(kind) + "^\r";
      ++FStatementTotal;
    }
    script += "SET TERM ; ^\r";
    script += table.GrantLines();
    // Two SET TERM lines and twelve grants, four for each of three triggers. A table with one
    // outdated trigger adds 15 in all. The grants are written for all three, even for triggers
    // that are current.
    FStatementTotal += 2 + 12;
  });
}

std::string TVeskLog2DM::BuildDropScript() {
  return buildScript(false, [this](const TVeskTable &table, std::string &script) {
    for (TLogTriggerKind kind : {TLogTriggerKind::Update, TLogTriggerKind::Delete, TLogTriggerKind::Insert}) {
      // Dropping a trigger that is not there would be an error, so only those found by LoadTables
      // are named.
      if (!table.Triggers.Of(kind).Exists) continue;
      script += "DROP TRIGGER " + table.TriggerName(kind) + ";\r";
      ++FStatementTotal;
    }
  });
}

void TVeskLog2DM::runScript(const std::string &script) {
  IBScriptExec.Script = script;
  // The parse event measures elapsed time from here; 0 means that no script is running, also after
  // an exception.
  FStartTime = vesk::platform::Now();
  try {
    IBScriptExec.ExecuteScript();
  } catch (...) {
    FStartTime = 0;
    throw;
  }
  FStartTime = 0;
}

void TVeskLog2DM::UpdateTriggers() {
  runScript(BuildUpdateScript());
  // Retaining keeps the transaction usable after the commit, so the caller can go on with it.
  if (FTransaction && FTransaction->Active()) FTransaction->CommitRetaining();
}

void TVeskLog2DM::DropTriggers() {
  runScript(BuildDropScript());
}

void TVeskLog2DM::IBScriptExecParse(TIBScript &, const std::string &sqlText) {
  ++FStatementCount;
  if (OnProcess) {
    const std::string text = Trim(CutChars(sqlText, 128));
    const std::string upper = platform::AsciiUpper(text);
    // Only statements containing one of these words are shown; SET TERM and most grants pass
    // silently but are still counted.
    if (upper.find("CREATE") != std::string::npos || upper.find("ALTER") != std::string::npos ||
        upper.find("EXECUTE") != std::string::npos || upper.find("DROP") != std::string::npos) {
      std::string shown = withoutChar(text, '\n');
      std::replace(shown.begin(), shown.end(), '\r', ' ');
      const TDateTime elapsed = vesk::platform::Now() - FStartTime;
      // Projects the total duration from the pace so far: 50 of 200 statements in 10 seconds gives
      // 40. The count was raised above, so it is never 0 here.
      report(FStatementCount, FStatementTotal, shown, FStartTime,
             elapsed * FStatementTotal / FStatementCount);
    }
  }
  // Commits at statements 100, 200 and so on, which keeps a long script from piling up in one
  // transaction. An abort later on does not undo these parts.
  if (FStatementCount % kCommitInterval == 0) {
    ensureTransaction();
    if (FTransaction->Active()) FTransaction->CommitRetaining();
  }
}

void TVeskLog2DM::IBScriptExecParseError(TIBScript &, const std::string &error, const std::string &sqlText,
                                         int lineIndex) {
  if (OnError) {
    bool ignore = true;
    OnError(this, "Parsing Error\r" + error, sqlText, lineIndex, ignore);
  }
}

void TVeskLog2DM::IBScriptExecExecuteError(TIBScript &, const std::string &error, const std::string &sqlText,
                                           int lineIndex, bool &ignore) {
  // A failed statement does not stop the script unless the OnError handler sets ignore to false;
  // without a handler it is passed over.
  ignore = true;
  if (OnError) OnError(this, error, sqlText, lineIndex, ignore);
}

} // namespace vesk::firebird
