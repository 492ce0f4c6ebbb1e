// The change-logging generator's texts and names, the script runner's splitting, the filter rule
// of the logging run, and the compatibility check over a probe that plays an older server.
#include "firebird/IBSQLScript_Logging_Progress_Unit.h"
#include "firebird/VeskLog2DMUnit.h"
#include "firebird/qv_Firebird.CheckSyntax.h"
#include "platform/fb/IBScript.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace vesk::firebird;
using vesk::fb::TIBScript;
using K = TLogTriggerKind;

// Builds tables by hand, so the generated texts can be checked without a database.
class ChangeLoggingTexts : public ::testing::Test {
protected:
  // Created without an owner, so the smart pointer holds it; each table made below refers to it
  // and must not outlive the test.
  vesk::base::TComponentPtr<TVeskLog2DM> dm{vesk::base::NewComponent<TVeskLog2DM>(nullptr)};

  // The number beside a field is its place in the key: 0 is the first key column, -1 a column
  // outside the key. Names are given raw and quoted here where needed.
  TVeskTable table(const std::string &name, std::vector<std::pair<std::string, int>> fields = {}) {
    TVeskTable t(dm.get(), name, false);
    for (auto &[fieldName, key] : fields) {
      TVeskField f;
      f.Table = &t;
      f.Name = TVeskLog2DM::QuoteColumnName(fieldName);
      f.KeyPosition = key;
      t.Fields.push_back(f);
    }
    return t;
  }
};

TEST_F(ChangeLoggingTexts, InsertTriggerIsExactlyTheStoredFormat) {
  // ID is the key and NAME is not, so the text has one insert into VESK$LOG_KEYS but one into
  // VESK$LOG_FIELDS for each column.
  const TVeskTable t = table("CUSTOMERS", {{"ID", 0}, {"NAME", -1}});
  // Compared in full, down to blanks and carriage returns, because stored triggers are compared
  // with this text to find the ones that need an update. A changed blank would make existing
  // triggers look outdated.
  EXPECT_EQ(
      t.TriggerText(K::Insert),
      "CREATE TRIGGER LOG$CUSTOMERS$LI FOR CUSTOMERS\r"
      "ACTIVE AFTER INSERT POSITION 32767\r"
      "AS\r"
      "DECLARE VARIABLE TID BIGINT;\r"
      "BEGIN\r"
      "  IF (GEN_ID(GEN$VESK_LOGGING_ENABLED,0)>0) THEN\r"
      "  BEGIN\r"
      "    TID = GEN_ID(VESK$LOG_TABLES_GEN,1);\r"
      "    INSERT INTO VESK$LOG_TABLES (ID, TABLE_NAME, OPERATION, DATE_TIME, USER_NAME, ID_CONNECTION, "
      "ID_TRANSACTION, LIFE_TIME_CYCLE)\r"
      "      VALUES (:TID, 'CUSTOMERS', 'I', CURRENT_TIMESTAMP, CURRENT_USER ,CURRENT_CONNECTION,"
      "CURRENT_TRANSACTION,GEN_ID(GEN$LIFE_TIME_CYCLE, 0));\r"
      "    INSERT INTO VESK$LOG_KEYS (LOG_TABLES_ID, KEY_FIELD, KEY_VALUE)\r"
      "      VALUES (:TID, 'ID', NEW.ID);\r"
      "    IF (NEW.ID IS NOT NULL) THEN\r"
      "      INSERT INTO VESK$LOG_FIELDS (LOG_TABLES_ID, FIELD_NAME, OLD_VALUE, NEW_VALUE)\r"
      "        VALUES (:TID, 'ID', NULL, NEW.ID);\r"
      "    IF (NEW.NAME IS NOT NULL) THEN\r"
      "      INSERT INTO VESK$LOG_FIELDS (LOG_TABLES_ID, FIELD_NAME, OLD_VALUE, NEW_VALUE)\r"
      "        VALUES (:TID, 'NAME', NULL, NEW.NAME);\r"
      "  END\r"
      "END\r");
}

TEST_F(ChangeLoggingTexts, UpdateAndDeleteTriggersUseOldKeysAndTheirColumnForms) {
  const TVeskTable t = table("CUSTOMERS", {{"ID", 0}, {"NAME", -1}});
  const std::string update = t.TriggerText(K::Update);
  // Everything before the first AS line is the header, which names table, state, event and
  // position.
  EXPECT_EQ(update.substr(0, update.find("AS\r")),
            "CREATE TRIGGER LOG$CUSTOMERS$LU FOR CUSTOMERS\rACTIVE AFTER UPDATE POSITION 32767\r");
  EXPECT_NE(update.find("'U', CURRENT_TIMESTAMP"), std::string::npos);
  // The key is taken from OLD, so the log names the row as it was before a key change. IS DISTINCT
  // FROM also catches changes to or from null, for which a plain <> would yield null and log
  // nothing.
  EXPECT_NE(
      update.find("      VALUES (:TID, 'ID', OLD.ID);\r"
                  "    IF (OLD.ID IS DISTINCT FROM NEW.ID) THEN\r"
                  "      INSERT INTO VESK$LOG_FIELDS (LOG_TABLES_ID, FIELD_NAME, OLD_VALUE, NEW_VALUE)\r"
                  "        VALUES (:TID,'ID',OLD.ID, NEW.ID);\r"
                  "    IF (OLD.NAME IS DISTINCT FROM NEW.NAME) THEN\r"),
      std::string::npos)
      << update;
  const std::string del = t.TriggerText(K::Delete);
  EXPECT_NE(del.find("'D', CURRENT_TIMESTAMP"), std::string::npos);
  EXPECT_NE(del.find("      VALUES (:TID, 'ID', OLD.ID);\r"
                     "    INSERT INTO VESK$LOG_FIELDS (LOG_TABLES_ID, FIELD_NAME, OLD_VALUE, NEW_VALUE)\r"
                     "      VALUES (:TID,'ID',OLD.ID, NULL);\r"
                     "    INSERT INTO VESK$LOG_FIELDS (LOG_TABLES_ID, FIELD_NAME, OLD_VALUE, NEW_VALUE)\r"
                     "      VALUES (:TID,'NAME',OLD.NAME, NULL);\r"
                     "  END\rEND\r"),
            std::string::npos)
      << del;
  EXPECT_EQ(del.find(" IF (OLD."), std::string::npos); // deletes log every column
}

TEST_F(ChangeLoggingTexts, AlterFormNamesTheTriggerOnlyAndIsNeverCut) {
  // 400 long column names make a trigger of more than 65000 characters; only the first column is
  // the key.
  std::vector<std::pair<std::string, int>> wide;
  for (int i = 0; i < 400; ++i)
    wide.emplace_back("SPALTE_MIT_LANGEM_NAMEN_" + std::to_string(i), i == 0 ? 0 : -1);
  const TVeskTable t = table("BREIT", wide);
  const std::string create = t.TriggerText(K::Update);
  const std::string alter = t.AlterText(K::Update);
  ASSERT_GT(create.size(), 65000u);
  // The ALTER text is the CREATE text from its first carriage return on, under a new first line
  // without the table, and less the final carriage return. The two blanks after ALTER belong to
  // the format.
  EXPECT_EQ(alter, "ALTER  TRIGGER LOG$BREIT$LU" +
                       create.substr(create.find('\r'), create.size() - 1 - create.find('\r')));
  EXPECT_TRUE(alter.ends_with("  END\rEND"));
}

TEST_F(ChangeLoggingTexts, GrantsOfATableAreInsertUpdateDeleteInFourLinesEach) {
  const TVeskTable t = table("lieferant", {{"ID", 0}});
  std::string expected;
  // Three triggers with four grants each, in the order insert, update, delete. The lower-case name
  // needs quotes both as table and inside the trigger name.
  for (const char *s : {"LI", "LU", "LD"}) {
    const std::string n = std::string("\"LOG$lieferant$") + s + "\"";
    expected += "GRANT UPDATE,REFERENCES ON \"lieferant\" TO TRIGGER " + n + ";\r" +
                "GRANT INSERT ON VESK$LOG_TABLES TO TRIGGER " + n + ";\r" +
                "GRANT INSERT ON VESK$LOG_KEYS TO TRIGGER " + n + ";\r" +
                "GRANT INSERT ON VESK$LOG_FIELDS TO TRIGGER " + n + ";\r";
  }
  EXPECT_EQ(t.GrantLines(), expected);
  // A quoted table name stands quoted inside the logged literal as well.
  EXPECT_NE(t.TriggerText(K::Insert).find("VALUES (:TID, '\"lieferant\"', 'I',"), std::string::npos);
}

TEST_F(ChangeLoggingTexts, TriggerNamesAndQuoting) {
  // The collision number takes the place of the last characters, so the length stays at 24: 1
  // turns ARCH into ARC1, and 12 turns it into AR12.
  struct Case {
    std::string table;
    int collision;
    std::string insertName;
  } cases[] = {
      {"CUSTOMERS", 0, "LOG$CUSTOMERS$LI"},
      {"PROTOKOLL_EINTRAEGE_ARCHIV_ALT", 0, "LOG$PROTOKOLL_EINTRAEGE_ARCH$LI"},
      {"PROTOKOLL_EINTRAEGE_ARCHIV_NEU", 1, "LOG$PROTOKOLL_EINTRAEGE_ARC1$LI"},
      {"PROTOKOLL_EINTRAEGE_ARCHIV_NEU", 12, "LOG$PROTOKOLL_EINTRAEGE_AR12$LI"},
      {"lieferant", 0, "\"LOG$lieferant$LI\""},
      {"MEIN KONTO", 0, "\"LOG$MEIN KONTO$LI\""},
      // Cut by characters: 24 umlauts stay whole, the name is quoted (not a plain name).
      {"ÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄ", 0, "\"LOG$ÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄ$LI\""},
  };
  for (const Case &c : cases) {
    TVeskTable t = table(c.table);
    // Set by hand here, since a single table has nothing to collide with.
    t.Triggers.Collision = c.collision;
    EXPECT_EQ(t.TriggerName(K::Insert), c.insertName) << c.table;
  }
  EXPECT_EQ(table("CUSTOMERS").TriggerName(K::Delete), "LOG$CUSTOMERS$LD");
  EXPECT_EQ(table("CUSTOMERS").SQLName(), "CUSTOMERS");
  EXPECT_EQ(table("MEIN KONTO").SQLName(), "\"MEIN KONTO\"");
  // A quote inside a name is doubled, so Ab"c becomes "Ab""c".
  EXPECT_EQ(table("Ab\"c").SQLName(), "\"Ab\"\"c\"");
  EXPECT_EQ(TVeskLog2DM::QuoteColumnName("VALUE"), "VALUE"); // caught by the selectability test instead
  EXPECT_EQ(TVeskLog2DM::QuoteColumnName("Kurz Text"), "\"Kurz Text\"");
  // A leading underscore needs quotes, while underscores, digits and $ further on do not, as the
  // next line shows.
  EXPECT_EQ(TVeskLog2DM::QuoteColumnName("_X"), "\"_X\"");
  EXPECT_EQ(TVeskLog2DM::QuoteColumnName("A$1_"), "A$1_");
}

TEST_F(ChangeLoggingTexts, AQuoteInANameCannotEndTheLiteral) {
  const TVeskTable t = table("O'BRIEN", {{"IT'S", 0}});
  const std::string text = t.TriggerText(K::Insert);
  // The apostrophe makes the name need double quotes, and inside the literal it is doubled as
  // well.
  EXPECT_NE(text.find("'\"O''BRIEN\"'"), std::string::npos);
  // The same column appears in two forms: doubled inside the literal, but unchanged in the
  // identifier after NEW, where an apostrophe has no special meaning.
  EXPECT_NE(text.find("VALUES (:TID, '\"IT''S\"', NEW.\"IT'S\");"), std::string::npos);
}

TEST(ChangeLoggingStoredForm, NormalisationDropsLineFeedsAndEndsInOneCarriageReturn) {
  // The flag true means inactive. Each line feed goes, and so does the blank after END, leaving
  // exactly one carriage return; source saved with other line ends therefore still compares equal.
  EXPECT_EQ(TVeskLog2DM::NormalisedTrigger("LOG$A$LI", "A", true, "INSERT", 5, "AS\r\nBEGIN\r\nEND \r\n"),
            "CREATE TRIGGER LOG$A$LI FOR A\rINACTIVE AFTER INSERT POSITION 5\rAS\rBEGIN\rEND\r");
}

TEST(LoggingRunFilter, OnlyTheWordsAllAndAllTablesMeanEveryTable) {
  // An empty filter means every table. Blanks around ALL are ignored but its case counts, so "all"
  // stays a table name, as does ALLGEMEIN.
  const std::map<std::string, std::string> cases = {{"ALL", ""},    {"ALL_TABLES", ""},
                                                    {" ALL ", ""},  {"ALLGEMEIN", "ALLGEMEIN"},
                                                    {"all", "all"}, {"A,B", "A,B"}};
  for (const auto &[text, filter] : cases)
    EXPECT_EQ(TIBSQLScript_Logging_Progress::FilterOf(text), filter) << text;
}

TEST(LoggingRun, FailuresAreSwallowedButCounted) {
  vesk::base::TComponentPtr<TIBSQLScript_Logging_Progress> run(
      vesk::base::NewComponent<TIBSQLScript_Logging_Progress>(nullptr));
  // Without a connection the run fails at its first access, which makes the failure certain
  // without a server.
  vesk::fb::TIBDatabase db; // never connected
  vesk::fb::TIBTransaction tr;
  tr.SetDefaultDatabase(&db);
  EXPECT_NO_THROW(run->UpdateLogging(&db, &tr, "ALL"));
  // The whole run fails as one, so there is one error and not one for each table.
  EXPECT_EQ(run->ErrorCount(), 1);
  EXPECT_FALSE(run->LastError().empty());
}

// ---------------------------------------------------------------------------------------------

TEST(ScriptRunnerSplit, TerminatorsSetTermQuotesCommentsAndLines) {
  // Mixes carriage returns, line feeds and both together, and hides terminators in a string, in
  // both kinds of comment and in a quoted name. None of the hidden ones may split a statement.
  const std::string script = "SET TERM ^ ;\rCREATE TRIGGER T FOR X\rAS\rBEGIN\r  a = ';';\rEND\r^\r"
                             "SET TERM ; ^\r/* c; ^ */ GRANT A;\r\n-- x;\nSELECT '^;' FROM \"A;B\";tail";
  std::string error;
  int errorLine = -1;
  const auto st = TIBScript::Split(script, ";", error, errorLine);
  EXPECT_EQ(error, "");
  ASSERT_EQ(st.size(), 6u);
  // The SET TERM line is itself ended by the old terminator and is returned like any other
  // statement; the new one applies from the next statement on.
  EXPECT_EQ(st[0].SQL, "SET TERM ^");
  EXPECT_EQ(st[1].SQL, "CREATE TRIGGER T FOR X\rAS\rBEGIN\r  a = ';';\rEND");
  // Line indexes start at 0, so the CREATE on the second line has 1. Its six lines and the ^ line
  // then put the next SET TERM at 7.
  EXPECT_EQ(st[1].LineIndex, 1);
  EXPECT_EQ(st[2].SQL, "SET TERM ;");
  EXPECT_EQ(st[2].LineIndex, 7);
  // A comment stays part of the statement that follows it.
  EXPECT_EQ(st[3].SQL, "/* c; ^ */ GRANT A");
  EXPECT_EQ(st[4].SQL, "-- x;\nSELECT '^;' FROM \"A;B\"");
  // The carriage return and line feed after GRANT A count as one line end; counted separately they
  // would give 10.
  EXPECT_EQ(st[4].LineIndex, 9);
  // The last statement is returned even though no terminator follows it.
  EXPECT_EQ(st[5].SQL, "tail");
  EXPECT_EQ(TIBScript::SetTermArgument(st[0].SQL), "^");
  EXPECT_EQ(TIBScript::SetTermArgument("set   term  !! "), "!!");
  // TERM has to be a whole word, so this is no SET TERM statement.
  EXPECT_EQ(TIBScript::SetTermArgument("SET TERMINAL X"), "");
}

TEST(ScriptRunnerSplit, ParseErrors) {
  // Each case gives the number of statements still returned before the error and the line, from 0,
  // where the unfinished part begins. In the last one the semicolon ends the statement, so SET
  // TERM has no argument.
  struct Case {
    std::string script;
    size_t before;
    int line;
  } cases[] = {{"A;\rB 'open;", 1, 1}, {"A;\r\r/* open", 1, 2}, {"SET TERM ;", 0, 0}};
  for (const Case &c : cases) {
    std::string error;
    int line = -1;
    EXPECT_EQ(TIBScript::Split(c.script, ";", error, line).size(), c.before) << c.script;
    EXPECT_FALSE(error.empty()) << c.script;
    EXPECT_EQ(line, c.line) << c.script;
  }
}

// ---------------------------------------------------------------------------------------------

// A server as the probes see it: its engine version, whether it accepts table qualifiers beside
// an alias, and the names it gives the unnamed columns.
struct FakeServer {
  // The defaults describe a server that passes every probe, so a test case names only what differs
  // from that.
  FakeServer(std::string version, bool versionFails = false, bool relaxed = true,
             std::vector<std::string> names = {"F_1", "F_2", "F_3", "F_4"}, bool columnFails = false)
      : engineVersion(std::move(version)), versionQueryFails(versionFails), relaxedAliases(relaxed),
        columnNames(std::move(names)), columnQueryFails(columnFails) {}
  std::string engineVersion;
  bool versionQueryFails;
  bool relaxedAliases;
  std::vector<std::string> columnNames;
  bool columnQueryFails;
  // Holds every query, including those answered with an exception, because it is filled before any
  // of them can throw.
  std::vector<std::string> asked;

  // The probe captures this, so the server has to outlive it. Queries are told apart by pieces of
  // their text, and a refusal is played by throwing, as a failing statement would.
  TSyntaxProbe probe() {
    return [this](const std::string &sql) -> TSyntaxProbeResult {
      asked.push_back(sql);
      if (sql.find("ENGINE_VERSION") != std::string::npos) {
        if (versionQueryFails) throw std::runtime_error("no such variable");
        return {{"RDB$GET_CONTEXT"}, engineVersion};
      }
      if (sql.find(" I") != std::string::npos && !relaxedAliases) throw std::runtime_error("alias");
      if (sql.find("CURRENT_DATE") != std::string::npos) {
        if (columnQueryFails) throw std::runtime_error("column");
        return {columnNames, "1X"};
      }
      return {{"RDB$RELATION_ID"}, "1"};
    };
  }
};

// The text the check puts before its complaints; each complaint is appended on a line of its own,
// and the tests compare the whole result exactly.
const std::string kHeader =
    "Unstimmigkeiten in der FireBird.conf gefunden,\rwenden Sie sich an Ihren Administrator.\r";
const std::string kAlias = "\r\n● RelaxedAliasChecking muss auf 1 gesetzt werden";
const std::string kColumns = "\r\n● OldColumnNaming muss auf 1 gesetzt werden";

// Runs the check in raising mode and returns the message, or an empty string if nothing was
// raised. The server is taken by reference so the caller can count its queries afterwards.
std::string raisedText(FakeServer &server) {
  try {
    CheckFirebirdDBSyntax(server.probe(), true);
  } catch (const EFirebirdCheckSyntax &e) {
    return e.what();
  }
  return "";
}

TEST(FirebirdSyntaxCheck, MessagesOfTheProbes) {
  // The probes field is the number of queries expected: version and alias are asked each time, the
  // column naming only of the servers with a major version below 3. That gives 2 queries for
  // 3.0.11 and 3 for 2.5.9.
  struct Case {
    const char *name;
    FakeServer server;
    std::string text;
    size_t probes;
  } cases[] = {
      {"3.0 passes", {"3.0.11"}, "", 2},
      {"3.0 refusing aliases: the column test is not made", {"3.0.11", false, false}, kHeader + kAlias, 2},
      {"2.5 with neither setting",
       {"2.5.9", false, false, {"CONCATENATION", "CURRENT_DATE"}},
       kHeader + kAlias + kColumns,
       3},
      {"2.5 with old naming only", {"2.5.9", false, true, {"F_1", "X"}}, kHeader + kColumns, 3},
      {"no version answer: major 1", {"", true, true}, "", 3},
      {"column probe refused",
       {"2.1.0", false, true, {}, true},
       kHeader + "\r\n● OldColumnNaming konnte nicht getestet werden",
       3},
  };
  // Not const, since the probe records its queries in the server of the case.
  for (Case &c : cases) {
    EXPECT_EQ(raisedText(c.server), c.text) << c.name;
    EXPECT_EQ(c.server.asked.size(), c.probes) << c.name;
  }
  // The major version is the number before the first dot. Text without a dot, or with something
  // other than a number before it, counts as 1, so the check treats an unknown server as an old
  // one and also tests the column naming.
  EXPECT_EQ(EngineMajorVersion("2.5.9"), 2);
  EXPECT_EQ(EngineMajorVersion("10.1"), 10);
  EXPECT_EQ(EngineMajorVersion(""), 1);
  EXPECT_EQ(EngineMajorVersion("3"), 1);
  EXPECT_EQ(EngineMajorVersion("x.1"), 1);
}

TEST(FirebirdSyntaxCheck, WithoutRaisingTheBoxShowsTheTextAndCtrlShiftSkips) {
  std::string shown;
  bool keys = false;
  // The hooks replace the keyboard and the message box, so both can be tested without a GUI.
  SetCheckSyntaxHooks([&] { return keys; }, [&](const std::string &text) { shown = text; });
  FakeServer server{"3.0.11", false, false};
  EXPECT_FALSE(CheckFirebirdDBSyntax(server.probe(), false));
  // The box gets the same text that the raising mode puts into its exception.
  EXPECT_EQ(shown, kHeader + kAlias);
  keys = true;
  server.asked.clear();
  // Held keys win over the raising mode as well: this server would fail, yet it is not asked.
  EXPECT_TRUE(CheckFirebirdDBSyntax(server.probe(), true));
  EXPECT_TRUE(server.asked.empty());
  // The hooks refer to local variables of this test, so they have to be removed before it ends.
  SetCheckSyntaxHooks({}, {});
}

} // namespace
