// The change-logging triggers on a real product database: the round trip (generate, create,
// reload, compare), what the triggers log, filters, drops, changed and excluded triggers, and
// statement failures that are counted and passed over.
#include "tests/firebird/product_db.h"

#include "firebird/IBSQLScript_Logging_Progress_Unit.h"
#include "firebird/VeskLog2DMUnit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace {

using namespace vesk::firebird;
using vesk::base::NewComponent;
using vesk::base::TComponentPtr;
using vesk::test::ProductDatabase;
using Connection = vesk::test::ScratchDatabase::Connection;

// What the tests compare of a trigger: its table, its state and its firing position, as stored in
// RDB$TRIGGERS.
struct TriggerInfo {
  std::string relation;
  bool inactive = false;
  int position = 0;
};

// Reads the LOG$ triggers through a connection of its own, so it sees only what the run under test
// has committed. The map is keyed by the stored trigger name, which has no quotes even where SQL
// needs them.
std::map<std::string, TriggerInfo> logTriggers(const ProductDatabase &db) {
  auto c = db.connect();
  vesk::fb::TIBSQL q(&c->db, &c->tr);
  // TRIM is needed because the system tables pad names with blanks; the lookups by name would miss
  // otherwise.
  q.SetSQL(
      "SELECT TRIM(RDB$TRIGGER_NAME), TRIM(RDB$RELATION_NAME), RDB$TRIGGER_INACTIVE, RDB$TRIGGER_SEQUENCE "
      "FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME STARTING WITH 'LOG$'");
  std::map<std::string, TriggerInfo> out;
  for (q.ExecQuery(); !q.Eof(); q.Next())
    out[q.Fields(0).AsString()] = {q.Fields(1).AsString(), q.Fields(2).AsInteger() != 0,
                                   q.Fields(3).AsInteger()};
  q.Close();
  c->tr.Commit();
  return out;
}

// One logging run with everything it reports. The callbacks capture this, so an instance has to
// stay where it was built.
struct LoggingRun {
  TComponentPtr<TIBSQLScript_Logging_Progress> run{NewComponent<TIBSQLScript_Logging_Progress>(nullptr)};
  std::vector<std::string> texts;
  std::vector<std::string> errors;
  // Without keepErrors no OnError handler is set, and failures show only in ErrorCount and
  // LastError.
  explicit LoggingRun(bool keepErrors = false) {
    run->OnProgress = [this](vesk::base::TComponent *sender, int32_t, int32_t, const std::string &text,
                             double, double) {
      EXPECT_EQ(sender, run.get());
      texts.push_back(text);
    };
    if (keepErrors)
      run->OnError = [this](vesk::base::TComponent *, const std::string &error, const std::string &, int,
                            bool &) { errors.push_back(error); };
  }
  // UpdateLogging can leave its last statements uncommitted, so the helper commits. Without that,
  // logTriggers on its separate connection would not see them.
  void update(Connection &c, const std::string &tables) {
    run->UpdateLogging(&c.db, &c.tr, tables);
    c.tr.Commit();
  }
  void drop(Connection &c, const std::string &tables) {
    run->DropLogging(&c.db, &c.tr, tables);
    c.tr.Commit();
  }
};

// The update script a fresh load would run now (empty when every trigger is current).
std::string pendingScript(Connection &c, const std::string &filter = "") {
  // A new module for each call, so nothing loaded earlier can hide a change in the database.
  TComponentPtr<TVeskLog2DM> dm(NewComponent<TVeskLog2DM>(nullptr));
  dm->SetDatabase(&c.db);
  dm->SetTransaction(&c.tr);
  dm->LoadTables(filter);
  // The script is only built, not run, so a test can look at pending changes without applying
  // them.
  const std::string script = dm->BuildUpdateScript();
  // Ends the reading transaction, so the next use of this connection starts with a new one.
  c.tr.Commit();
  return script;
}

// The ten tables that get triggers. With three triggers each, a full run gives 30.
const std::set<std::string> kAllTables = {"ALLGEMEIN",
                                          "ARTIKEL",
                                          "AUFTRAG",
                                          "KUNDE",
                                          "MEIN KONTO",
                                          "NOTIZEN",
                                          "PROTOKOLL_EINTRAEGE_ARCHIV_ALT",
                                          "PROTOKOLL_EINTRAEGE_ARCHIV_NEU",
                                          "VALUE",
                                          "lieferant"};

TEST(ChangeLoggingDb, RoundTripCreatesEveryTriggerAndASecondRunEmitsNothing) {
  ProductDatabase db("log-roundtrip");
  auto c = db.connect();
  LoggingRun r;
  r.update(*c, "ALL");
  EXPECT_EQ(r.run->ErrorCount(), 0) << r.run->LastError();

  // Read back from the system tables, not from the run's own data, so this proves what was really
  // created and committed.
  const auto triggers = logTriggers(db);
  std::set<std::string> relations;
  for (const auto &[name, info] : triggers) {
    relations.insert(info.relation);
    // 32767 is the highest position there is, so the log triggers fire after those with a lower
    // one.
    EXPECT_EQ(info.position, 32767) << name;
    EXPECT_EQ(info.inactive, info.relation == "ARTIKEL") << name; // listed as "artikel"
  }
  EXPECT_EQ(relations, kAllTables); // the view and the VESK$ tables have none
  EXPECT_EQ(triggers.size(), 3 * kAllTables.size());
  // Names are cut so that LOG$, 24 characters and the three-character suffix make 31. Both archive
  // tables shorten to PROTOKOLL_EINTRAEGE_ARCH, so the second gives up its last character for a 1
  // and becomes PROTOKOLL_EINTRAEGE_ARC1.
  for (const char *name :
       {"LOG$KUNDE$LI", "LOG$KUNDE$LU", "LOG$KUNDE$LD", "LOG$lieferant$LI", "LOG$VALUE$LU",
        "LOG$MEIN KONTO$LD", "LOG$PROTOKOLL_EINTRAEGE_ARCH$LI", "LOG$PROTOKOLL_EINTRAEGE_ARC1$LI"})
    EXPECT_TRUE(triggers.count(name)) << name;
  EXPECT_EQ(triggers.at("LOG$PROTOKOLL_EINTRAEGE_ARC1$LI").relation, "PROTOKOLL_EINTRAEGE_ARCHIV_NEU");

  // Progress: each table analysed, then the statements; the all-tables load ends with (0, 100, "").
  EXPECT_NE(std::find(r.texts.begin(), r.texts.end(), "Analysiere Tabelle KUNDE"), r.texts.end());
  EXPECT_NE(std::find(r.texts.begin(), r.texts.end(), "DDL KUNDE"), r.texts.end());
  EXPECT_NE(std::find(r.texts.begin(), r.texts.end(), ""), r.texts.end());
  // The progress text has a blank where the statement itself has a carriage return, between KUNDE
  // and ACTIVE.
  EXPECT_TRUE(std::any_of(r.texts.begin(), r.texts.end(), [](const std::string &t) {
    return t.starts_with("CREATE TRIGGER LOG$KUNDE$LI FOR KUNDE ACTIVE AFTER INSERT");
  }));

  // Reloaded, every trigger is current: nothing to run, not even grants.
  EXPECT_EQ(pendingScript(*c), "");
  // A second run may still report the tables it analyses, so only the texts of DDL and CREATE
  // statements are counted.
  LoggingRun again;
  again.update(*c, "ALL");
  EXPECT_EQ(
      std::count_if(again.texts.begin(), again.texts.end(),
                    [](const std::string &t) { return t.starts_with("DDL ") || t.starts_with("CREATE"); }),
      0);

  // The stored source keeps the generated CR-only line ends, as the server's own tool shows.
  const std::string source = db.value("SELECT RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = "
                                      "'LOG$KUNDE$LI'")
                                 .AsString();
  // The server stores the source from AS onwards; the header with table, state and position is
  // held in other columns.
  EXPECT_TRUE(source.starts_with("AS\rDECLARE VARIABLE TID BIGINT;\rBEGIN\r")) << source;
  EXPECT_EQ(source.find('\n'), std::string::npos);
  vesk::test::TempDir dir("log-isql");
  vesk::test::writeFile(dir / "show.sql", "SHOW TRIGGER LOG$KUNDE$LI;\n");
  // isql reads user and password from the environment, so neither has to appear in the command.
  setenv("ISC_USER", db.server.user.c_str(), 1);
  setenv("ISC_PASSWORD", db.server.password.c_str(), 1);
  // Error output goes into the same file, so it would show up in the text compared below.
  const std::string cmd = "isql-fb -q -i '" + (dir / "show.sql").string() + "' '" + db.connection + "' > '" +
                          (dir / "out.txt").string() + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  unsetenv("ISC_PASSWORD");
  const std::string shown = vesk::test::readFile(dir / "out.txt");
  EXPECT_NE(
      shown.find("DECLARE VARIABLE TID BIGINT;\rBEGIN\r  IF (GEN_ID(GEN$VESK_LOGGING_ENABLED,0)>0) THEN\r"),
      std::string::npos)
      << shown;
}

TEST(ChangeLoggingDb, TriggersLogKeysAndValuesWhileTheSwitchIsOn) {
  ProductDatabase db("log-dml");
  auto c = db.connect();
  LoggingRun r;
  r.update(*c, "ALL");
  ASSERT_EQ(r.run->ErrorCount(), 0) << r.run->LastError();

  // The switch generator is not above 0 yet, so the trigger fires but skips its body and writes
  // nothing. The order inserted below refers to this customer, ID 1.
  db.exec("INSERT INTO KUNDE (ID, NAME) VALUES (1, 'ohne Schalter')");
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM VESK$LOG_TABLES").AsInteger(), 0);

  // Generators stand outside transactions, so the triggers see the new value at once, on whatever
  // connection they fire.
  db.exec("SET GENERATOR GEN$VESK_LOGGING_ENABLED TO 1");
  // NOTIZ and DBUSER are filled here on purpose: the expected field rows further down must not
  // contain them.
  db.exec("INSERT INTO KUNDE (ID, NAME, ORT, NOTIZ, DBUSER) VALUES (2, 'Müller', 'Köln', 'lang', 'X')");
  db.exec("UPDATE KUNDE SET ORT = 'Bonn' WHERE ID = 2");
  db.exec("DELETE FROM KUNDE WHERE ID = 2");
  db.exec("INSERT INTO AUFTRAG (NR, BETRAG, KUNDE_ID) VALUES (7, 12.5, 1)");
  db.exec("INSERT INTO ARTIKEL (BEZEICHNUNG, CODE) VALUES ('Schraube', 'S1')"); // excluded: inactive
  db.exec("INSERT INTO NOTIZEN (TEXTZEILE, \"VALUE\", \"Kurz Text\") VALUES ('t', 5, 'k')");
  db.exec("INSERT INTO \"lieferant\" (ID, NAME) VALUES (3, 'L')");
  db.exec("INSERT INTO \"VALUE\" (ID, WERT) VALUES (4, 40)");
  db.exec("INSERT INTO \"MEIN KONTO\" (ID, SALDO) VALUES (5, 50)");

  auto rows = [&](const std::string &sql) { return vesk::test::rows(db, sql); };
  // Log IDs come from a generator and follow the order of the statements. Names that need quotes
  // are logged with them, and ARTIKEL is missing because its triggers are inactive.
  EXPECT_EQ(rows("SELECT TABLE_NAME, OPERATION FROM VESK$LOG_TABLES ORDER BY ID"),
            (std::vector<std::string>{"KUNDE|I", "KUNDE|U", "KUNDE|D", "AUFTRAG|I", "NOTIZEN|I",
                                      "\"lieferant\"|I", "\"VALUE\"|I", "\"MEIN KONTO\"|I"}));
  // Each change to KUNDE logs its key once, also for update and delete. AUFTRAG has a key of two
  // columns and so gives two rows for its single insert.
  EXPECT_EQ(rows("SELECT K.KEY_FIELD, K.KEY_VALUE FROM VESK$LOG_KEYS K JOIN VESK$LOG_TABLES T ON T.ID = "
                 "K.LOG_TABLES_ID WHERE T.TABLE_NAME IN ('KUNDE', 'AUFTRAG') ORDER BY T.ID, K.KEY_FIELD"),
            (std::vector<std::string>{"ID|2", "ID|2", "ID|2", "KUNDE_ID|1", "NR|7"}));
  // Insert: the columns that are not null; update: the changed ones; delete: every column.
  EXPECT_EQ(
      rows("SELECT T.OPERATION, F.FIELD_NAME, F.OLD_VALUE, F.NEW_VALUE FROM VESK$LOG_FIELDS F JOIN "
           "VESK$LOG_TABLES T ON T.ID = F.LOG_TABLES_ID WHERE T.TABLE_NAME = 'KUNDE' ORDER BY T.ID, "
           "F.FIELD_NAME"),
      (std::vector<std::string>{"I|ID|null|2", "I|NAME|null|Müller", "I|ORT|null|Köln", "U|ORT|Köln|Bonn",
                                "D|ID|2|null", "D|NAME|Müller|null", "D|ORT|Bonn|null"}));
  // The column names are logged in their quoted form where SQL needs it, including VALUE, which
  // looks like a plain name but is a reserved word.
  EXPECT_EQ(rows("SELECT F.FIELD_NAME, F.NEW_VALUE FROM VESK$LOG_FIELDS F JOIN VESK$LOG_TABLES T ON T.ID = "
                 "F.LOG_TABLES_ID WHERE T.TABLE_NAME = 'NOTIZEN' ORDER BY F.FIELD_NAME"),
            (std::vector<std::string>{"\"Kurz Text\"|k", "\"VALUE\"|5", "TEXTZEILE|t"}));
  // Only a unique index: its column is the key.
  db.exec("DELETE FROM VESK$LOG_EXCLUSIONS");
  // Removing the exclusion alone does not touch the existing triggers; a new run has to alter them
  // to active before the insert below can be logged.
  LoggingRun r2;
  r2.update(*c, "ARTIKEL");
  EXPECT_EQ(r2.run->ErrorCount(), 0) << r2.run->LastError();
  db.exec("INSERT INTO ARTIKEL (BEZEICHNUNG, CODE) VALUES ('Mutter', 'M1')");
  EXPECT_EQ(rows("SELECT K.KEY_FIELD, K.KEY_VALUE FROM VESK$LOG_KEYS K JOIN VESK$LOG_TABLES T ON T.ID = "
                 "K.LOG_TABLES_ID WHERE T.TABLE_NAME = 'ARTIKEL'"),
            (std::vector<std::string>{"CODE|M1"}));
}

TEST(ChangeLoggingDb, FiltersNameEachTableOnceAndKeepTheNamesOfAllTables) {
  ProductDatabase db("log-filter");
  auto c = db.connect();
  LoggingRun r;
  // The filter mixes cases, has a blank after a comma and names KUNDE twice. It still stands for
  // three tables, so nine triggers are expected.
  r.update(*c, "kunde, AUFTRAG,KUNDE,PROTOKOLL_EINTRAEGE_ARCHIV_NEU");
  EXPECT_EQ(r.run->ErrorCount(), 0) << r.run->LastError();
  std::set<std::string> names;
  for (const auto &[name, info] : logTriggers(db))
    names.insert(name);
  // The archive table keeps its ARC1 name although the table it collides with is not in the
  // filter. Numbering over the filtered tables alone would name it ARCH and clash with the other
  // table's trigger in a later full run.
  EXPECT_EQ(names,
            (std::set<std::string>{"LOG$AUFTRAG$LD", "LOG$AUFTRAG$LI", "LOG$AUFTRAG$LU", "LOG$KUNDE$LD",
                                   "LOG$KUNDE$LI", "LOG$KUNDE$LU", "LOG$PROTOKOLL_EINTRAEGE_ARC1$LD",
                                   "LOG$PROTOKOLL_EINTRAEGE_ARC1$LI", "LOG$PROTOKOLL_EINTRAEGE_ARC1$LU"}));
  // No progress for a filtered load, and one entry per change, not one per filter row.
  EXPECT_EQ(std::count(r.texts.begin(), r.texts.end(), "Analysiere Tabelle KUNDE"), 0);
  db.exec("SET GENERATOR GEN$VESK_LOGGING_ENABLED TO 1");
  db.exec("INSERT INTO KUNDE (ID) VALUES (9)");
  // If the repeated KUNDE in the filter had doubled the trigger's statements, this would be more
  // than 1.
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM VESK$LOG_TABLES").AsInteger(), 1);
}

TEST(ChangeLoggingDb, DropsOnlyWhatIsNamedAndAllOnlyForTheWord) {
  ProductDatabase db("log-drop");
  auto c = db.connect();
  LoggingRun r;
  r.update(*c, "ALL");
  // ALLGEMEIN begins with ALL but is an ordinary table name, so only its three triggers go and 27
  // stay.
  r.drop(*c, "ALLGEMEIN");
  auto triggers = logTriggers(db);
  EXPECT_EQ(triggers.size(), 3 * (kAllTables.size() - 1));
  EXPECT_FALSE(triggers.count("LOG$ALLGEMEIN$LI"));
  r.drop(*c, "lieferant"); // names compare in upper case on both sides
  triggers = logTriggers(db);
  EXPECT_EQ(triggers.size(), 3 * (kAllTables.size() - 2));
  EXPECT_FALSE(triggers.count("LOG$lieferant$LU"));
  // This word, in contrast, means every table and removes the remaining 24.
  r.drop(*c, "ALL_TABLES");
  EXPECT_TRUE(logTriggers(db).empty());
  EXPECT_EQ(r.run->ErrorCount(), 0) << r.run->LastError();
}

TEST(ChangeLoggingDb, ALongDropCommitsEveryHundredStatementsAndLeavesTheRestToTheCaller) {
  ProductDatabase db("log-commit");
  // Forty more tables make 50 with the ten of the product database, so there are 150 triggers and
  // the drop gets past its hundredth statement.
  for (int i = 0; i < 40; ++i)
    db.exec("CREATE TABLE ZUSATZ_" + std::to_string(i) + " (ID INTEGER NOT NULL PRIMARY KEY)");
  auto c = db.connect();
  LoggingRun r;
  r.update(*c, "ALL");
  ASSERT_EQ(logTriggers(db).size(), 150u);
  // Called directly, because the drop helper would commit at the end and hide which part the run
  // committed itself.
  r.run->DropLogging(&c->db, &c->tr, "ALL");
  EXPECT_EQ(r.run->ErrorCount(), 0) << r.run->LastError();
  c->tr.Rollback(); // only the 99 drops before the 100th statement were committed
  // 150 triggers less the 99 committed drops leave 51; the rollback brought back the others.
  EXPECT_EQ(logTriggers(db).size(), 51u);
}

TEST(ChangeLoggingDb, ChangedAndNewlyExcludedTriggersAreAlteredAlone) {
  ProductDatabase db("log-alter");
  auto c = db.connect();
  LoggingRun r;
  r.update(*c, "ALL");
  // One trigger is now wrong in its position and three in their state, so the script should alter
  // exactly these four.
  db.exec("ALTER TRIGGER LOG$AUFTRAG$LU POSITION 5");
  db.exec("INSERT INTO VESK$LOG_EXCLUSIONS (TABLE_NAME) VALUES ('KUNDE')");
  const std::string script = pendingScript(*c);
  EXPECT_NE(script.find("ALTER  TRIGGER LOG$AUFTRAG$LU\rACTIVE AFTER UPDATE POSITION 32767\rAS\r"),
            std::string::npos);
  // The carriage return right after the name occurs only in the ALTER form, so this looks for an
  // ALTER of the insert trigger and nothing else.
  EXPECT_EQ(script.find("LOG$AUFTRAG$LI\r"), std::string::npos);
  for (const char *n : {"LOG$KUNDE$LI", "LOG$KUNDE$LU", "LOG$KUNDE$LD"})
    EXPECT_NE(script.find(std::string("ALTER  TRIGGER ") + n + "\rINACTIVE AFTER"), std::string::npos) << n;
  EXPECT_EQ(script.find("CREATE TRIGGER"), std::string::npos);
  // ARTIKEL was excluded from the start and its triggers are already inactive, so they count as
  // current.
  EXPECT_EQ(script.find("ARTIKEL"), std::string::npos);

  // A new column: the table's triggers change and log it.
  db.exec("ALTER TABLE AUFTRAG ADD BEMERKUNG VARCHAR(30)");
  // This run brings in the earlier position and exclusion changes along with the new column;
  // afterwards nothing may be pending.
  r.update(*c, "ALL");
  EXPECT_EQ(r.run->ErrorCount(), 0) << r.run->LastError();
  EXPECT_EQ(pendingScript(*c), "");
  const auto triggers = logTriggers(db);
  EXPECT_TRUE(triggers.at("LOG$KUNDE$LI").inactive);
  EXPECT_EQ(triggers.at("LOG$AUFTRAG$LU").position, 32767);
  db.exec("SET GENERATOR GEN$VESK_LOGGING_ENABLED TO 1");
  db.exec("INSERT INTO AUFTRAG (NR, BEMERKUNG) VALUES (1, 'neu')");
  // Shows that the altered trigger really logs the new column, not just that its text was
  // replaced.
  EXPECT_EQ(db.value("SELECT NEW_VALUE FROM VESK$LOG_FIELDS WHERE FIELD_NAME = 'BEMERKUNG'").AsString(),
            "neu");
}

TEST(ChangeLoggingDb, AFailingStatementIsCountedAndTheRestRuns) {
  ProductDatabase db("log-fail");
  auto c = db.connect();
  // A trigger of that name on another table: its ALTER cannot compile against KUNDE's columns.
  db.exec("CREATE TRIGGER LOG$KUNDE$LI FOR AUFTRAG AFTER INSERT AS BEGIN END");
  LoggingRun r(true);
  r.update(*c, "ALL");
  // Only a lower bound, since one broken trigger may make more than one statement fail; the next
  // check ties the count to the errors reported.
  EXPECT_GE(r.run->ErrorCount(), 1);
  EXPECT_EQ(r.run->ErrorCount(), int(r.errors.size()));
  EXPECT_FALSE(r.run->LastError().empty());
  const auto triggers = logTriggers(db);
  // The run went on after the failure: another trigger of the same table and one of a different
  // table exist.
  EXPECT_TRUE(triggers.count("LOG$KUNDE$LU"));
  EXPECT_TRUE(triggers.count("LOG$VALUE$LI"));

  // Without the splitter nothing is installed, and the caller sees no error.
  db.exec("DROP PROCEDURE STRING_PARAM32");
  // Gives the next run something to install. That the trigger is still missing at the end proves
  // the run stopped before creating it.
  db.exec("DROP TRIGGER LOG$VALUE$LI");
  LoggingRun quiet;
  EXPECT_NO_THROW(quiet.update(*c, "ALL"));
  // The failure is not thrown at the caller, but it is counted once.
  EXPECT_EQ(quiet.run->ErrorCount(), 1);
  EXPECT_FALSE(logTriggers(db).count("LOG$VALUE$LI"));
}

} // namespace
