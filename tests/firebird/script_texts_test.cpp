// The script engine without a server: splitting, terminators, classes and their arguments, the
// directive helpers, the database-statement parsers, generated DDL texts, statistics lines and the
// error report.
#include "firebird/IBSQLScript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vesk::firebird;
using vesk::base::NewComponent;
using vesk::base::TComponentPtr;
using Lines = std::vector<std::string>;

// The script, terminator, gate values and error flags live in the engine, so a test that runs
// scripts or changes such state takes a new one here instead of sharing it.
TComponentPtr<TIBSQLScript> engine() {
  return TComponentPtr<TIBSQLScript>(NewComponent<TIBSQLScript>(nullptr));
}

// Works on one text at a time and carries no state between calls. The first visible terminator
// wins, so "A;B;" gives 2 and not 4. Quotes of either kind and q-literals hide a terminator, while
// comments neither hide one nor open a string.
TEST(SQLScriptFindTerminator, OnlyQuotedStringsHideTheTerminator) {
  struct Case {
    std::string text, terminator;
    // Counted from 1, at the first character of the terminator; 0 means none was found. In "X =
    // '^^'; ^^" the quoted pair at 6 and 7 is passed over and the answer is 11.
    size_t position;
  } cases[] = {
      {"INSERT INTO T VALUES (1);", ";", 25},
      {"INSERT INTO T VALUES ('a;b');", ";", 29},
      {"INSERT INTO T VALUES ('it''s;');", ";", 32}, // doubled quotes close and reopen
      {"SELECT \"A;B\" FROM T", ";", 0},             // quoted identifier
      {"SELECT 1 FROM T -- it's; here", ";", 24},    // comments hide no terminator
      {"SELECT 1 /* don't */ FROM T;", ";", 28},     // a quote in a comment opens no string
      {"BEGIN X = 'a^b'; END ^", "^", 22},
      {"no terminator", ";", 0},
      {"A;B;", ";", 2},
      {"X = '^^'; ^^", "^^", 11},                               // terminators of two characters
      {"INSERT INTO T VALUES (q'{it's; q-string}');", ";", 43}, // q-literals as the server reads them
      {"INSERT INTO T VALUES (Q'[a;]'); X;", ";", 31},
      {"INSERT INTO T VALUES (q'!x'y;!');", ";", 33},
      {"SELECT aq'x;' FROM T", ";", 0}, // no q-literal: "aq" is a name, then a string
  };
  for (const auto &c : cases)
    EXPECT_EQ(TIBSQLScript::FindTerminator(c.text, c.terminator), c.position) << c.text;
}

// One script for SplitScript, given as lines without line ends, with the statements expected back.
// A statement that spans lines comes back joined with CR LF and without its terminator.
struct SplitCase {
  const char *name;
  Lines lines;
  Lines statements;
  // False is expected just for the unclosed block comment, and even there the statement completed
  // before the comment must still be delivered.
  bool result = true;
};

// Pins how lines become statements. Text after the last terminator of a line either starts the
// next statement or, if it is a line comment, is attached to the statement just finished. SET
// TERM, CHECK and SET EXCLUSIVE ACCESS lines steer the engine and yield no statement, but only
// where no statement is open: inside one, a SET TERM line is ordinary text.
TEST(SQLScriptSplit, StatementsAsTheScriptMeansThem) {
  const SplitCase cases[] = {
      {"terminator inside a string", {"INSERT INTO T VALUES ('a;b');"}, {"INSERT INTO T VALUES ('a;b')"}},
      {"line comment after the terminator",
       {"INSERT INTO T VALUES (1); -- first"},
       {"INSERT INTO T VALUES (1) -- first"}},
      {"two statements on one line",
       {"INSERT INTO T VALUES (1); INSERT INTO T VALUES (2);"},
       {"INSERT INTO T VALUES (1)", "INSERT INTO T VALUES (2)"}},
      {"two statements and a comment on one line",
       {"INSERT INTO T VALUES (1); INSERT INTO T VALUES (2); -- both"},
       {"INSERT INTO T VALUES (1)", "INSERT INTO T VALUES (2) -- both"}},
      {"statement and the start of the next",
       {"INSERT INTO T VALUES (1); INSERT INTO T", "VALUES (2);"},
       {"INSERT INTO T VALUES (1)", "INSERT INTO T VALUES (2)"}},
      {"empty statements", {";;", "SELECT 1 FROM RDB$DATABASE;;"}, {"SELECT 1 FROM RDB$DATABASE"}},
      {"procedure between SET TERM lines",
       {"set term ^ ;", "CREATE PROCEDURE P AS", "BEGIN", "  INSERT INTO T VALUES (';');", "END^",
        "SET TERM ; ^", "COMMIT;"},
       {"CREATE PROCEDURE P AS\r\nBEGIN\r\n  INSERT INTO T VALUES (';');\r\nEND", "COMMIT"}},
      {"block comment closed on its line hides the whole line",
       {"/* note */ INSERT INTO T VALUES (1);", "INSERT INTO T VALUES (2);"},
       {"INSERT INTO T VALUES (2)"}},
      {"blank lines inside a statement are dropped",
       {"CREATE TABLE T (", "", "  A INTEGER", "   ", ");"},
       {"CREATE TABLE T (\r\n  A INTEGER\r\n)"}},
      {"block comment over lines, text after it joins the next statement",
       {"/* one", "two */ INSERT INTO T", "VALUES (1);"},
       {"INSERT INTO T VALUES (1)"}},
      {"unclosed block comment",
       {"INSERT INTO T VALUES (1);", "/* never", "closed;"},
       {"INSERT INTO T VALUES (1)"},
       false},
      {"lone end of comment joins the last statement",
       {"INSERT INTO T VALUES (1);", "*/"},
       {"INSERT INTO T VALUES (1)*/"}},
      {"string over several lines",
       {"INSERT INTO T VALUES ('eins;", "zwei');", "COMMIT;"},
       {"INSERT INTO T VALUES ('eins;\r\nzwei')", "COMMIT"}},
      {"statement never terminated", {"SELECT 1", "FROM RDB$DATABASE"}, {"SELECT 1\r\nFROM RDB$DATABASE"}},
      {"gate and option lines are no statements",
       {"set exclusive access", "Check MIN_SCRIPT_VERSION 1;", "-- comment", "SELECT 1 FROM RDB$DATABASE;"},
       {"SELECT 1 FROM RDB$DATABASE"}},
      {"a multi-line statement swallows a SET TERM line",
       {"SELECT 1", "SET TERM ^", "FROM RDB$DATABASE;"},
       {"SELECT 1\r\nSET TERM ^\r\nFROM RDB$DATABASE"}},
      {"q-literal over lines hides quotes and terminators",
       {"INSERT INTO T VALUES (q'{it's;", "still; in it}');", "INSERT INTO T VALUES ('next');"},
       {"INSERT INTO T VALUES (q'{it's;\r\nstill; in it}')", "INSERT INTO T VALUES ('next')"}},
      {"a quote opened on one line of a block closes on a later one",
       {"SET TERM ^;", "EXECUTE BLOCK AS", "DECLARE S VARCHAR(20) = 'a", "^ b';", "BEGIN END^", "SET TERM ;^",
        "COMMIT;"},
       {"EXECUTE BLOCK AS\r\nDECLARE S VARCHAR(20) = 'a\r\n^ b';\r\nBEGIN END", "COMMIT"}},
      {"SET TERM to the current terminator keeps it",
       {"SET TERM ;", "SELECT 1 FROM RDB$DATABASE;"},
       {"SELECT 1 FROM RDB$DATABASE"}},
  };
  for (const auto &c : cases) {
    // A new engine for each case, so that a SET TERM or an unclosed comment in one script cannot
    // influence the next.
    auto e = engine();
    Lines statements;
    // The third argument is the terminator in force at the first line; SET TERM lines in the
    // script replace it from there on.
    EXPECT_EQ(e->SplitScript(c.lines, statements, ";"), c.result) << c.name;
    EXPECT_EQ(statements, c.statements) << c.name;
  }
}

// Splitting takes time in proportion to the script: the quote state carries from line to line.
TEST(SQLScriptSplit, LongStatementsSplitInLinearTime) {
  // Both scripts keep a single statement open for about 100,000 lines. An engine that rescanned
  // the open statement at each new line would visit about 100,000 * 100,000 / 2 = 5 billion lines.
  struct Case {
    const char *name;
    Lines lines;
    // Only the count is compared. The first script gives the block and the COMMIT, so 2. In the
    // second, ^ stays in force and never appears again, so all the INSERT lines form 1
    // unterminated statement.
    size_t statements;
  } cases[] = {{"EXECUTE BLOCK of 100,000 lines",
                {"SET TERM ^ ;", "EXECUTE BLOCK AS", "DECLARE X INTEGER;", "BEGIN"},
                2},
               {"SET TERM never switched back", {"SET TERM ^ ;"}, 1}};
  // Each line carries a semicolon, a string with doubled quotes and both comment forms. None of
  // them may end the block, because ^ is the terminator here, and the quotes balance within the
  // line, so the next line starts outside a string.
  for (int k = 0; k < 100000; ++k)
    cases[0].lines.push_back("  X = " + std::to_string(k) + "; -- 'it''s' /* " + std::to_string(k) + " */");
  // END^ closes the long block, and the SET TERM after it must take effect for the semicolon to
  // end COMMIT as the second statement.
  cases[0].lines.insert(cases[0].lines.end(), {"END^", "SET TERM ; ^", "COMMIT;"});
  // Here a semicolon stands inside the string and another at the end of the line; with ^ in force
  // neither splits.
  for (int k = 0; k < 100000; ++k)
    cases[1].lines.push_back("INSERT INTO T VALUES (" + std::to_string(k) + ", 'Zeile; " + std::to_string(k) +
                             "');");
  for (const auto &c : cases) {
    auto e = engine();
    Lines statements;
    // The clock starts after the lines have been built, so only the splitting is measured.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(e->SplitScript(c.lines, statements, ";")) << c.name;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(statements.size(), c.statements) << c.name;
    // A generous limit: it is meant to tell linear from quadratic growth, not to measure speed, so
    // a slow machine should still pass.
    EXPECT_LT(elapsed, std::chrono::seconds(5)) << c.name;
  }
}

// With a statement already collected, a lone end of comment is appended to it, as the split table
// shows. Here there is none to append to, and the exception leaves SplitScript instead of turning
// into a false result.
TEST(SQLScriptSplit, LoneEndOfCommentBeforeAnyStatementFails) {
  auto e = engine();
  Lines statements;
  EXPECT_THROW(e->SplitScript({"*/", "SELECT 1 FROM RDB$DATABASE;"}, statements, ";"), std::out_of_range);
}

// The gate values are set while the script is split and can be read from the engine after the run
// has failed. The terminator at the end of a directive is optional, and one CHECK line may name
// both limits, which then get the same number.
TEST(SQLScriptSplit, GateDirectivesInAnyLetterCase) {
  struct Case {
    std::string line;
    // -1 stands for a limit the script did not set, which keeps it apart from an explicit 0.
    int64_t min, max;
    // "~~" is what the engine reports when no UDF version was asked for; a given version comes
    // back without its quotes.
    std::string udf;
    bool exclusive = false;
  } cases[] = {
      {"CHECK MIN_SCRIPT_VERSION 2;", 2, -1, "~~"},
      {"check max_script_version 0", -1, 0, "~~"},
      {"CHECK MIN_SCRIPT_VERSION MAX_SCRIPT_VERSION 1;", 1, 1, "~~"},
      {"CHECK MAX_SCRIPT_VERSION MIN_SCRIPT_VERSION 3", 3, 3, "~~"},
      {"CHECK MIN_SCRIPT_VERSION 1.5;", 0, -1, "~~"}, // not a whole number
      {"CHECK UDF_VERSION '2.3.1';", -1, -1, "2.3.1"},
      {"Set Exclusive Access", -1, -1, "~~", true},
  };
  for (const auto &c : cases) {
    auto e = engine();
    e->SetScript({c.line});
    e->ExecScriptPure(); // splits, then fails the "no database" gate
    EXPECT_EQ(e->CheckMinScriptVersion(), c.min) << c.line;
    EXPECT_EQ(e->CheckMaxScriptVersion(), c.max) << c.line;
    EXPECT_EQ(e->RequiredUDFVersion(), c.udf) << c.line;
    EXPECT_EQ(e->ExclusiveAccessNeeded(), c.exclusive) << c.line;
  }
}

// The class number and the argument are checked together, since the argument's type depends on the
// class: a bool for switches, a number for the dialect, text for names. SLEEP shows both kinds:
// without a value it gives the number 1000, with one it gives the text "250".
TEST(SQLScriptClassify, ClassesAndTheirArguments) {
  struct Case {
    std::string statement;
    int cls;
    // An empty TVariant means the class hands over no argument. File names keep their letter case,
    // while character sets and LOG table lists come back in upper case.
    TVariant argument;
  } cases[] = {
      {"INPUT sub/Script.sql", 0, "sub/Script.sql"}, // the name as written
      {"in other.sql", 0, "other.sql"},
      {"OUTPUT out.txt", 1, "out.txt"},
      {"INSERT INTO T VALUES (1)", 9, TVariant()},
      {"set count on", 2, true},
      {"SET ECHO", 3, true},
      {"set echo ON", 3, true},
      {"SET ECHO off", 3, false},
      {"SET LIST OFF", 4, false},
      {"set names win1252", 5, "WIN1252"},
      {"SET PLAN", 6, true},
      {"SET STATS OFF", 7, false},
      {"SET TIME", 8, true},
      {"SET STATISTICS INDEX IX_A", 9, TVariant()},
      {"show tables", 10, TVariant()},
      {"Exit", 10, TVariant()},
      {"set sql dialect 3", 11, int64_t(3)},
      {"SET AUTODDL OFF", 12, false},
      {"SET AUTO ON", 12, true},
      {"set autocommit off", 12, true}, // read after "SET AUTO": "COMMIT OFF" is no OFF
      {"SET ERROR OFF", 13, false},
      {"echo 'Hallo Welt'", 14, "Hallo Welt"},
      {"ECHO \"x\"", 14, "x"},
      {"SLEEP", 15, int64_t(1000)},
      {"sleep 250", 15, "250"},
      {"comment on table T is 'x'", 18, TVariant()},
      {"FLUSH SCHEMA", 21, TVariant()},
      {"fetch schema", 22, TVariant()},
      {"LOG CREATE a,b", 23, "A,B"},
      {"log drop ALL", 24, "ALL"},
      {"LOG UPDATE T1", 25, "T1"},
      {"SET BREAK_ON_ERROR", 26, true},
      {"DESCRIBE TABLE KUNDE 'Kunde's Tabelle'", 17, "COMMENT ON TABLE \"KUNDE\" IS 'Kunde''s Tabelle'"},
      {"describe field NAME table KUNDE \"Name; 100%\"", 17,
       "COMMENT ON COLUMN \"KUNDE\".\"NAME\" IS 'Name; 100%'"},
      {"DESCRIBE TABLE KUNDE", 17, ""},
      {"RECOMPILE whatever", 16, ""},
      {"set break_on_error off", 26, false},
  };
  // One engine serves all cases, so this also checks that classifying a statement does not depend
  // on the ones before it.
  auto e = engine();
  for (const auto &c : cases) {
    // Filled beforehand so that a class without an argument must clear it; if ClassifyStatement
    // left it alone, the comparison with an empty TVariant would fail.
    TVariant argument("stale");
    EXPECT_EQ(e->ClassifyStatement(c.statement, argument), c.cls) << c.statement;
    EXPECT_EQ(argument, c.argument) << c.statement;
  }
}

// The helpers cut a directive's argument out of its text. ParseSwitch reads a missing or unknown
// word as on, and only OFF, in any letter case, as off.
TEST(SQLScriptClassify, DirectiveHelpers) {
  EXPECT_TRUE(TIBSQLScript::ParseSwitch("SET ECHO", "SET ECHO"));
  EXPECT_TRUE(TIBSQLScript::ParseSwitch("SET ECHO maybe", "SET ECHO"));
  EXPECT_FALSE(TIBSQLScript::ParseSwitch("  set echo   off  ", "SET ECHO"));
  EXPECT_EQ(TIBSQLScript::DirectiveRest("log create  t1 ", "LOG CREATE"), "T1");
  auto e = engine();
  // Reading stops at the terminator, so the text behind it does not spoil the number. Text that is
  // no whole number gives 0 and raises nothing.
  EXPECT_EQ(e->DirectiveNumber(" 42; trailing"), 42);
  EXPECT_EQ(e->DirectiveNumber("x"), 0);
  // The terminator and the blanks around the value go, but the quotes stay; removing them is the
  // work of DeQuoteArgument.
  EXPECT_EQ(e->DirectiveText("'1.2' ;"), "'1.2'");
  // These helpers cut at the engine's current terminator, not at a fixed semicolon, which is why
  // they need an instance: after this, "7^" must read as 7.
  e->Terminator = "^";
  EXPECT_EQ(e->DirectiveNumber("7^"), 7);
  EXPECT_EQ(DeQuoteArgument("  'quoted'  "), "quoted");
  EXPECT_EQ(DeQuoteArgument("\"open"), "open");
  // Only the two ends are looked at. The opening quote goes, the text ends in b and so loses
  // nothing there, and the quotes in the middle remain.
  EXPECT_EQ(DeQuoteArgument("'a' and 'b"), "a' and 'b");
  EXPECT_EQ(DeQuoteArgument("plain"), "plain");
  EXPECT_EQ(DeQuoteArgument(""), "");
  EXPECT_EQ(TIBSQLScript::ParseDialect("SET SQL DIALECT 1"), 1);
  // Caught by hand because the message matters too: it must name the word that could not be read,
  // on a second line after CR LF. EXPECT_THROW would check the type alone.
  try {
    TIBSQLScript::ParseDialect("SET SQL DIALECT three");
    FAIL();
  } catch (const std::runtime_error &err) {
    EXPECT_EQ(std::string(err.what()),
              "Invalid Parameter for SQL DIALECT!\r\n'three' is not a valid integer value");
  }
}

// Covers the way from statement text to connection parameters: the parsers return the database
// name and the rest, and the rest becomes KEY=value lines. A name whose closing quote is absent
// makes them return false.
TEST(SQLScriptDatabaseStatements, CreateAndConnectParsers) {
  std::string name, params;
  // The name may hold blanks because it runs to the closing quote. Double quotes around parameter
  // values become single ones, and the rest starts with two blanks although the statement has one.
  EXPECT_TRUE(TIBSQLScript::ParseCreateDatabase(
      "CREATE DATABASE 'my db.fdb' USER 'SYSDBA' PASSWORD \"geh eim\"", name, params));
  EXPECT_EQ(name, "my db.fdb");
  EXPECT_EQ(params, "  USER 'SYSDBA' PASSWORD 'geh eim'");
  EXPECT_TRUE(TIBSQLScript::ParseCreateDatabase("create schema 'x.fdb' PAGE_SIZE 8192", name, params));
  EXPECT_EQ(name, "x.fdb");
  EXPECT_TRUE(TIBSQLScript::ParseCreateDatabase("CREATE DATABASE 'a'b'.fdb'", name, params));
  EXPECT_EQ(name, "ab.fdb"); // a quote not followed by a blank is dropped
  // The quote before X is followed by a letter and not by a blank, so it does not close the name,
  // and no other quote follows.
  EXPECT_FALSE(TIBSQLScript::ParseCreateDatabase("CREATE DATABASE 'open.fdb USER 'X", name, params));

  std::vector<std::string> lines;
  // Only known keys produce lines, in the order of the text: PAGE_SIZE with its value and the
  // stray last word vanish. USER and PASSWORD lose their quotes, ROLE keeps them. A line break
  // separates words like a blank.
  TIBSQLScript::ParamsToDPB(
      " USER 'SYSDBA' PASSWORD \"masterkey\"\r\nPAGE_SIZE 8192 ROLE 'R1' CACHE 75 ignored", lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"USER_NAME=SYSDBA", "PASSWORD=masterkey", "SQL_ROLE_NAME='R1'",
                                             "NUM_BUFFERS=75"}));

  // Emptied before each further parse, so that lines from the call before cannot pass for results
  // of the next.
  lines.clear();
  // An unquoted name ends at the first blank, so colons and slashes belong to it. PASS is accepted
  // as a key for the password.
  EXPECT_TRUE(TIBSQLScript::ParseConnect("CONNECT localhost:/db/x.fdb USER SYSDBA PASS 'pw'", name, lines));
  EXPECT_EQ(name, "localhost:/db/x.fdb");
  EXPECT_EQ(lines, (std::vector<std::string>{"USER_NAME=SYSDBA", "PASSWORD=pw"}));
  lines.clear();
  EXPECT_TRUE(TIBSQLScript::ParseConnect("connect \"/db/y.fdb\"", name, lines));
  EXPECT_EQ(name, "/db/y.fdb");
  EXPECT_TRUE(lines.empty());
  lines.clear();
  EXPECT_TRUE(TIBSQLScript::ParseConnect("CONNECT 'z.fdb' USER A B", name, lines));
  EXPECT_EQ(lines,
            (std::vector<std::string>{"USER_NAME=A", "USER_NAME= B"})); // the word keeps the key before
  lines.clear();
  EXPECT_FALSE(TIBSQLScript::ParseConnect("CONNECT 'z.fdb USER A", name, lines));
}

// Checks the sorting of plain SQL: whether a statement is examined for parameters, which DDL event
// it is, and whether that event concerns a table. Leading blanks and letter case do not matter.
TEST(SQLScriptPlainSQL, StatementKindsAndTableEvents) {
  EXPECT_TRUE(TIBSQLScript::NeedsParamCheck("  insert into T values (:A)"));
  EXPECT_TRUE(TIBSQLScript::NeedsParamCheck("SELECT 1 FROM RDB$DATABASE"));
  EXPECT_FALSE(TIBSQLScript::NeedsParamCheck("EXECUTE BLOCK AS BEGIN END"));

  struct Case {
    std::string statement;
    TSQLEvent event;
    TSQLSubEvent sub;
    bool tableEvent;
    // The name is also cut at an opening parenthesis, so T1(ID INTEGER) gives T1. Quotes around a
    // name remain part of it.
    std::string table;
  } cases[] = {
      {"CREATE TABLE T1(ID INTEGER)", evntCreate, seTable, true, "T1"},
      {"drop table \"Quoted Name\"", evntDrop, seTable, true, "\"Quoted"},
      {"DROP TABLE \"QUOTED\"", evntDrop, seTable, true, "\"QUOTED\""},
      {"ALTER TABLE T2 ADD X INTEGER", evntAlter, seTable, true, "T2"},
      {"CREATE OR ALTER PROCEDURE P AS BEGIN END", evntCreate, seUnk, false, ""},
      {"CREATE VIEW V AS SELECT 1 FROM RDB$DATABASE", evntCreate, seView, false, ""},
      {"CREATE GENERATOR G", evntCreate, seGenerator, false, ""},
      {"ALTER TRIGGER TR INACTIVE", evntAlter, seTrigger, false, ""},
      {"DROP EXTERNAL FUNCTION F", evntDrop, seFunction, false, ""},
      {"DECLARE EXTERNAL FUNCTION F", evntUnk, seUnk, false, ""},
      {"create exception E 'x'", evntCreate, seException, false, ""},
  };
  for (const auto &c : cases) {
    // Both variables start with values no case expects, so ClassifyDDL must set them itself, also
    // when the answer is unknown.
    TSQLEvent event = evntISQL;
    TSQLSubEvent sub = seParseScript;
    TIBSQLScript::ClassifyDDL(c.statement, event, sub);
    EXPECT_EQ(event, c.event) << c.statement;
    EXPECT_EQ(sub, c.sub) << c.statement;
    std::string table;
    // Takes the event ClassifyDDL has just determined, so the order of the two calls matters.
    EXPECT_EQ(TIBSQLScript::GetTableEvent(c.statement, event, table), c.tableEvent) << c.statement;
    // For other statements the content of table is left open, and callers should go by the
    // returned bool.
    if (c.tableEvent) {
      EXPECT_EQ(table, c.table) << c.statement;
    }
  }
}

// These functions build the DDL text. A name stays bare only if it is made of upper-case letters,
// digits, _ or $, does not start with a digit and is no reserved word; otherwise it is quoted and
// inner quotes are doubled.
TEST(SQLScriptDDL, IdentifiersTriggerTypesAndParameterDeclarations) {
  EXPECT_EQ(TIBSQLScript::QuoteIdentifier("NAME_1$"), "NAME_1$");
  EXPECT_EQ(TIBSQLScript::QuoteIdentifier("lower"), "\"lower\"");
  EXPECT_EQ(TIBSQLScript::QuoteIdentifier("VALUE"), "\"VALUE\"");
  EXPECT_EQ(TIBSQLScript::QuoteIdentifier("1ST"), "\"1ST\"");
  EXPECT_EQ(TIBSQLScript::QuoteIdentifier("A B"), "\"A B\"");
  EXPECT_EQ(TIBSQLScript::QuoteIdentifier("SAY\"HI"), "\"SAY\"\"HI\"");
  EXPECT_TRUE(TIBSQLScript::IsReservedWord("varchar"));
  EXPECT_TRUE(TIBSQLScript::IsReservedWord("IS"));
  EXPECT_FALSE(TIBSQLScript::IsReservedWord("VARCHA"));
  EXPECT_TRUE(TIBSQLScript::NeedsQuoting(""));

  // For table triggers, add 1 to the number: the lowest bit then tells AFTER from BEFORE, and each
  // following pair of bits holds one event, 1 insert, 2 update, 3 delete. 17 + 1 = 18 is binary 10
  // 01 0: BEFORE, insert, update. 113 + 1 = 114 is 11 10 01 0, which adds delete. Numbers from
  // 8192 are database events.
  const std::pair<int, const char *> types[] = {
      {1, "BEFORE INSERT"},
      {2, "AFTER INSERT"},
      {3, "BEFORE UPDATE"},
      {4, "AFTER UPDATE"},
      {5, "BEFORE DELETE"},
      {6, "AFTER DELETE"},
      {17, "BEFORE INSERT OR UPDATE"},
      {113, "BEFORE INSERT OR UPDATE OR DELETE"},
      {8192, "ON CONNECT"},
      {8194, "ON TRANSACTION START"},
      {8196, "ON TRANSACTION ROLLBACK"},
  };
  for (const auto &[type, text] : types)
    EXPECT_EQ(TIBSQLScript::TriggerTypeText(type), text) << type;

  struct Case {
    std::string name;
    // The scale is stored negative: -2 with precision 4 prints as (4,2). For the integer types 7,
    // 8 and 16, sub 1 selects NUMERIC and sub 2 DECIMAL; for BLOBs, sub is printed as the
    // SUB_TYPE.
    int type, sub, scale, precision, segment, chars;
    // Names may arrive with trailing blanks, which must not reach the text. A user domain takes
    // the place of the whole type, and def is appended as it stands, including its leading = or
    // DEFAULT.
    std::string charset, domain, def, text;
  } cases[] = {
      {"A", 7, 0, 0, 0, 0, 0, "", "", "", "A SMALLINT"},
      {"A", 7, 1, -2, 4, 0, 0, "", "", "", "A NUMERIC(4,2)"},
      {"A", 8, 0, 0, 0, 0, 0, "", "", "", "A INTEGER"},
      {"A", 8, 2, -2, 9, 0, 0, "", "", "", "A DECIMAL(9,2)"},
      {"A", 16, 1, -4, 18, 0, 0, "", "", "", "A NUMERIC(18,4)"},
      {"A", 16, 2, -3, 15, 0, 0, "", "", "", "A DECIMAL(15,3)"},
      {"A", 16, 0, 0, 0, 0, 0, "", "", "", "A BIGINT"},
      {"A", 23, 0, 0, 0, 0, 0, "", "", "", "A BOOLEAN"},
      {"A", 10, 0, 0, 0, 0, 0, "", "", "", "A FLOAT"},
      {"A", 27, 0, 0, 0, 0, 0, "", "", "", "A DOUBLE PRECISION"},
      {"A", 12, 0, 0, 0, 0, 0, "", "", "", "A DATE"},
      {"A", 13, 0, 0, 0, 0, 0, "", "", "", "A TIME"},
      {"A", 35, 0, 0, 0, 0, 0, "", "", "", "A TIMESTAMP"},
      {"A", 14, 0, 0, 0, 0, 10, "ISO8859_1 ", "", "", "A CHAR(10) CHARACTER SET ISO8859_1"},
      {"A", 37, 0, 0, 0, 0, 40, "WIN1252", "", "", "A VARCHAR(40) CHARACTER SET WIN1252"},
      {"A", 261, 1, 0, 0, 80, 0, "", "", "", "A BLOB SUB_TYPE 1 SEGMENT SIZE 80"},
      {"A", 261, 0, 0, 0, 80, 0, "", "", "", "A BLOB SUB_TYPE 0 SEGMENT SIZE 80"},
      {"A", 261, 6, 0, 0, 80, 0, "", "", "", "A BLOB SUB_TYPE 6 SEGMENT SIZE 80"},
      {"A ", 37, 0, 0, 0, 0, 5, "", "D_NAME ", "= 'x'", "A D_NAME = 'x'"}, // a user domain with its default
      {"value", 8, 0, 0, 0, 0, 0, "", "", "DEFAULT 0", "\"value\" INTEGER DEFAULT 0"},
  };
  // The fourth argument is 0 in each case, so this table fixes nothing about other values of it.
  for (const auto &c : cases)
    EXPECT_EQ(TIBSQLScript::FieldTypeText(c.name, c.type, c.sub, 0, c.scale, c.precision, c.segment, c.chars,
                                          c.charset, c.domain, c.def),
              c.text)
        << c.text;
}

// The order of the lines is part of the contract, as the checks below address them by index. Fresh
// statistics still give all ten, with "Not Available" for an empty plan.
TEST(SQLScriptStatistics, TenLinesWithPointAndColonBeforeTheMilliseconds) {
  TQueryStats stats;
  EXPECT_EQ(TIBSQLScript::StatisticsLines(stats),
            (std::vector<std::string>{"Execution Time (hh:mm:ss.ssss) :00:00:00.0000",
                                      "Prepare Time (hh:mm:ss.ssss) :00:00:00:0000", "Starting Memory :0",
                                      "Current Memory :0", "Delta Memory :0", "Number of Buffers :0",
                                      "Reads :0", "Writes :0", "Plan :Not Available", "Records Fetched :0"}));
  stats.TimeExecute = std::chrono::milliseconds(3723004); // 1 h 2 min 3 s 4 ms
  // 59 s and 999 ms: the milliseconds are padded to four digits, hence 0999, and nothing is
  // rounded up to a minute.
  stats.TimePrepare = std::chrono::milliseconds(59999);
  // The delta is end minus start, 900 - 1000 = -100, so memory given back shows as a negative
  // number.
  stats.StartMem = 1000;
  stats.EndMem = 900;
  stats.Plan = "PLAN (T NATURAL)";
  stats.Rows = 12;
  const auto lines = TIBSQLScript::StatisticsLines(stats);
  EXPECT_EQ(lines[0], "Execution Time (hh:mm:ss.ssss) :01:02:03.0004");
  EXPECT_EQ(lines[1], "Prepare Time (hh:mm:ss.ssss) :00:00:59:0999");
  EXPECT_EQ(lines[4], "Delta Memory :-100");
  EXPECT_EQ(lines[8], "Plan :PLAN (T NATURAL)");
  EXPECT_EQ(lines[9], "Records Fetched :12");
}

// The error report with a recording window hook.
class SQLScriptErrors : public ::testing::Test {
protected:
  // Members are constructed before SetUp runs, so the engine exists when its handlers are
  // attached. Each call is recorded as one string with bars between the parts, which lets a test
  // compare kind, code, data and message at once.
  void SetUp() override {
    // This hook belongs to the class, not to the engine, and it captures the fixture. It would
    // outlast the test if TearDown did not remove it.
    TIBSQLScript::SetSQLErrorWindow([this](int code, const std::string &data, const std::string &msg) {
      windows.push_back(std::to_string(code) + "|" + data + "|" + msg);
    });
    e->OnISQLException = [this](TISQLExceptionCode kind, int code, const std::string &data,
                                const std::string &msg) {
      reports.push_back(std::to_string(int(kind)) + "|" + std::to_string(code) + "|" + data + "|" + msg);
    };
    e->OnHiddenISQLException = [this](TISQLExceptionCode kind, int, const std::string &,
                                      const std::string &msg) {
      hidden.push_back(std::to_string(int(kind)) + "|" + msg);
    };
  }
  // Clears the two hooks shared by all engines. The wait cursor hook is set by one test with a
  // reference to a local vector, which no longer exists once the test body has ended.
  void TearDown() override {
    TIBSQLScript::SetSQLErrorWindow({});
    TIBSQLScript::SetWaitCursor({});
  }
  TComponentPtr<TIBSQLScript> e = engine();
  std::vector<std::string> windows, reports, hidden;
};

// Goes through the flags step by step on the same engine, so each stage keeps the settings of the
// one before. By default an error opens the window, reaches the handler and does not cancel the
// run.
TEST_F(SQLScriptErrors, HandlingWindowCancelAndRaise) {
  e->HandleError(48, "SELECT x", eeStatement, "bad");
  EXPECT_EQ(windows, (std::vector<std::string>{"48|SELECT x|bad"}));
  EXPECT_EQ(reports, (std::vector<std::string>{"6|48|SELECT x|bad"}));
  EXPECT_FALSE(e->Canceled());

  e->SilentExceptions = true;
  // Turns a reported error into a cancelled run without raising; SilentExceptions affects only the
  // window, so the handler is still called.
  e->BreakOnError = true;
  e->HandleError(61, "in.sql", eeFOpen, "missing");
  EXPECT_EQ(windows.size(), 1u); // silent: no window
  EXPECT_EQ(reports.back(), "2|61|in.sql|missing");
  EXPECT_TRUE(e->Canceled());

  // Now HandleError raises as well. The exception must carry code, kind and message, so it is
  // caught by hand to inspect them.
  e->BreakOnException = true;
  try {
    e->HandleError(48, "", eeDDL, "raised");
    FAIL();
  } catch (const EISQLException &err) {
    EXPECT_EQ(err.ErrorCode(), 48);
    EXPECT_EQ(err.ExceptionCode(), eeDDL);
    EXPECT_EQ(std::string(err.what()), "raised");
    EXPECT_EQ(reports.back(), "9|48||raised"); // the handler ran before the raise
  }
  // None of the three errors may also go to the handler for hidden exceptions.
  EXPECT_TRUE(hidden.empty());
}

TEST_F(SQLScriptErrors, NoHookNoWindowAndTheReportGoesOn) {
  // Replaces the hook from SetUp with an empty one: HandleError must skip the window and still
  // call the handler.
  TIBSQLScript::SetSQLErrorWindow({});
  e->HandleError(48, "", eeParse, "x");
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(TIBSQLScript::SQLErrorHeading(48), "SQL-Fehler");
  EXPECT_EQ(TIBSQLScript::SQLErrorHeading(61), "E/A Fehler");
  EXPECT_EQ(TIBSQLScript::SQLErrorHeading(0), "Fehler aufgetreten");
  // With no statement or file to show, the details consist of the message and a line end alone.
  EXPECT_EQ(TIBSQLScript::SQLErrorDetails("", "msg"), "msg\r\n");
}

TEST_F(SQLScriptErrors, WaitCursorIsRestoredWhenTheRunRaises) {
  std::vector<bool> cursor;
  TIBSQLScript::SetWaitCursor([&](bool busy) { cursor.push_back(busy); });
  // Makes the missing database raise out of ExecScript, so the cursor has to be restored while the
  // exception passes through.
  e->BreakOnException = true;
  e->SetScript({"SELECT 1 FROM RDB$DATABASE;"});
  EXPECT_THROW(e->ExecScript(), EISQLException);
  // Exactly one switch on and one off, in this order; a second restore would fail here too.
  EXPECT_EQ(cursor, (std::vector<bool>{true, false}));
  // The count is already set because splitting comes before the database gate.
  EXPECT_EQ(e->Statements(), 1);
  EXPECT_TRUE(e->StatisticsList().empty()); // a gate ends the run before the statistics
}

// The database and transactions are declared before the engine and so are destroyed after it; the
// engine holds plain pointers to them.
TEST(SQLScriptDatabase, AssigningTheDatabaseTakesItsTransactionAndDialect) {
  vesk::fb::TIBDatabase db;
  vesk::fb::TIBTransaction tr, other;
  db.SQLDialect = 1;
  db.SetDefaultTransaction(&tr);
  auto e = engine();
  // Another transaction is set first, so the checks prove that SetDatabase replaces existing
  // values and does not merely fill empty ones.
  e->Transaction = &other;
  e->DDLTransaction = &other;
  e->SetDatabase(&db);
  EXPECT_EQ(e->Transaction, &tr);
  EXPECT_EQ(e->DDLTransaction, &tr);
  EXPECT_EQ(e->SQLDialect, 1);
  // Detaching brings the dialect back to 3 instead of keeping the 1 taken from the database.
  e->SetDatabase(nullptr);
  EXPECT_EQ(e->SQLDialect, 3);
}

} // namespace
