/*
 * Splits a Firebird script into statements and runs them one after another against a database. The
 * splitter follows SET TERM, quotes and comments, and takes the CHECK and exclusive-access lines
 * out as conditions that are tested before the first statement runs. Each statement is then
 * classified by its leading words: a directive changes the state of the run, a file or a generated
 * script runs in a nested component, and the remainder is prepared to learn its type and executed
 * on the matching transaction. Failures in a statement mostly go through HandleError, which may
 * return or throw, so the code after such a call must cope with both. Messages are pumped and
 * event handlers called in the middle of a run, so the script is held as a shared, unchanging list
 * of lines.
 */
#include "firebird/IBSQLScript.h"

#include "base/qv_StrUtils.h"

#include "base/Format.h"
#include "base/qv_LogicTools.h"
#include "base/qv_StringHelpers_Unit.h"
#include "firebird/qv_QryDatabaseObjects_Extension.h"
#include "platform/Dispatcher.h"
#include "platform/FileDescriptor.h"
#include "platform/TextEncoding.h"
#include "platform/fb/IBError.h"
#include "platform/fb/SQLIdentifier.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vesk::firebird {

using vesk::base::Format;
using vesk::fb::IsPlainStoredName;
using vesk::fb::QuotedSQLIdentifier;
using vesk::fb::StoredNameIdentifier;
using vesk::fb::TIBDatabaseInfo;
using vesk::fb::TIBQuery;
using vesk::fb::TIBSQLTypes;
using vesk::platform::AsciiUpper;
using vesk::platform::Trim;
using Clock = std::chrono::steady_clock;

namespace {

// ---------------------------------------------------------------------------------------------
// Text helpers. Keywords are ASCII, so upper-casing ASCII letters keeps every byte position.

bool startsWith(std::string_view s, std::string_view prefix) {
  // substr clamps to the length of s, so a text shorter than the prefix simply compares unequal.
  // The comparison is case-sensitive; callers that look for keywords upper-case the text first.
  return s.substr(0, prefix.size()) == prefix;
}

// Delphi's Copy(s, from) with from counting from 1.
std::string from(std::string_view s, size_t position) {
  // Callers cut off a keyword of n characters with position n + 1: from("SET TERM ^", 9) gives "
  // ^". A position behind the end gives an empty string where a bare substr could throw.
  return position - 1 < s.size() ? std::string(s.substr(position - 1)) : std::string();
}

// Makes text fit for a quoted SQL literal by writing each quote twice: it's becomes it''s. The
// surrounding quotes are left to the caller.
std::string doubled(std::string_view s, char quote = '\'') {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == quote) out += c;
  }
  return out;
}

std::vector<std::string> splitLines(std::string_view text) {
  return vesk::base::SplitTextLines(text);
}

// The same lines in one text, its room taken once.
TScriptTextList splitLineList(std::string_view text) {
  TScriptTextList lines;
  // The line feeds plus one give the number of lines, counting a last line without a break. Text
  // broken by lone carriage returns holds more lines than this estimate.
  lines.reserve(text.size(), size_t(std::count(text.begin(), text.end(), '\n')) + 1);
  size_t begin = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(text.substr(begin, i - begin));
      // A CR LF pair is one break. In "a\r\nb" the CR stores "a", the LF is skipped and the next
      // line begins at index 3; without the skip an empty line would appear between the two.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      begin = i + 1;
    }
  }
  // A text that ends in a break gets no extra empty line: "a\n" is one line, "a\n\n" is two.
  if (begin < text.size()) lines.push_back(text.substr(begin));
  return lines;
}

// A vector of lines or statements seen through the interface of TScriptTextList.
struct TVectorLines {
  // Held by reference, so the vector has to outlive the wrapper and must not change while
  // splitInto walks it.
  const std::vector<std::string> &lines;
  size_t size() const { return lines.size(); }
  std::string_view operator[](size_t i) const { return lines[i]; }
};
// Gives a plain vector the three operations splitInto needs for its output. appendToLast requires
// at least one statement, which splitInto tests with empty() beforehand.
struct TVectorStatements {
  std::vector<std::string> &statements;
  bool empty() const { return statements.empty(); }
  void push_back(std::string_view s) { statements.emplace_back(s); }
  void appendToLast(std::string_view s) { statements.back() += s; }
};

// StrToInt: a whole decimal number (blanks around it allowed), else the conversion error.
int64_t toInteger(const std::string &text) {
  const std::string t = Trim(text);
  int64_t value = 0;
  const char *first = t.data();
  const char *last = t.data() + t.size();
  // from_chars does not accept a leading plus sign, so it is stepped over here.
  if (!t.empty() && *first == '+') ++first;
  const auto result = std::from_chars(first, last, value);
  // The number must reach the end of the text: "12a" stops at the "a" and is refused. Empty text
  // and values outside 64 bits end in the same exception.
  if (t.empty() || result.ec != std::errc() || result.ptr != last)
    throw std::invalid_argument("'" + t + "' is not a valid integer value");
  return value;
}

// Lets waiting messages run in the middle of a split or a run. Their handlers may change the
// component, so a caller must not rely on its properties being the same afterwards.
void pump() {
  platform::TDispatcher::Current()->ProcessMessages();
}

// The containing-after test of the splitter: a comment opener later than the terminator.
bool commentAfter(const std::string &text, size_t position) {
  const size_t block = text.find("/*", position);
  const size_t line = text.find("--", position);
  return block != std::string::npos || line != std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// Process-wide hooks.

std::mutex hookMutex;
// The three hooks are shared by all components of the process and are read and written under
// hookMutex.
TSQLErrorWindowProc errorWindowHook;
TWaitCursorProc waitCursorHook;
TLoggingRunProc loggingRunHook;

// Returns a copy taken under the lock, and the caller invokes the copy after the lock is released.
// A hook may therefore call one of the setters; with the lock still held that would deadlock, as
// std::mutex is not recursive.
template <class F> F readHook(const F &hook) {
  std::lock_guard lock(hookMutex);
  return hook;
}

// Counts the ExecScript calls active on this thread, so that a nested script leaves the wait
// cursor to the outermost one.
thread_local int busyDepth = 0;

// Waits while still dispatching messages. They are processed once before the deadline is tested,
// so even a wait of 0 ms handles what is pending, and a message that wakes the wait early only
// leads to another round.
void defaultSleep(int64_t ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  auto dispatcher = platform::TDispatcher::Current();
  for (;;) {
    dispatcher->ProcessMessages();
    const auto now = Clock::now();
    if (now >= deadline) return;
    // The cast to milliseconds truncates: with 0.4 ms left it gives 0, and the loop would spin
    // until the deadline. The extra millisecond avoids that at the price of a slightly longer
    // sleep.
    dispatcher->WaitForMessages(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                std::chrono::milliseconds(1));
  }
}

// One string with a single blank around every word, which is what IsReservedWord searches for.
// Each fragment except the last word's must therefore end in a blank, or two words would run
// together and neither would be found.
const char *const kReservedWords =
    " "
    "IS * AVG CAST COUNT GEN_ID MAX MIN SUM UPPER ACTIVE ADD AFTER ALL ALTER AND ANY AS ASC ASCENDING AT "
    "AUTO AUTODDL BASED BASENAME BASE_NAME BEFORE BEGIN BETWEEN BLOBEDIT BUFFER BY CACHE CASE "
    "CHARACTER_LENGTH CHAR_LENGTH CHECK CHECK_POINT_LEN CHECK_POINT_LENGTH COALESCE COLLATE COLLATION "
    "COLUMN COMMENT COMMIT COMMITED COMPILETIME COMPUTED CLOSE CONDITIONAL CONNECT CONSTRAINT CONTAINING "
    "CONTINUE CREATE CURRENT CURRENT_DATE CURRENT_TIME CURRENT_TIMESTAMP CURSOR DATABASE DAY DB_KEY "
    "DEBUG DEC DECLARE DEFAULT DELETE DESC DESCENDING DESCRIBE DESCRIPTOR DISCONNECT DISTINCT DO DOMAIN "
    "DROP ECHO EDIT ELSE END ENTRY_POINT ESCAPE EVENT EXCEPTION EXECUTE EXISTS EXIT EXTERN EXTERNAL "
    "EXTRACT FETCH FILE FILTER FOR FOREIGN FOUND FROM FULL FUNCTION GDSCODE GENERATOR GLOBAL GOTO GRANT "
    "GROUP GROUP_COMMIT_WAIT GROUP_COMMIT_WAIT_TIME HAVING HELP HOUR IF IMMEDIATE IN INACTIVE INDEX "
    "INDICATOR INIT INNER INPUT INPUT_TYPE INSERT INT INTO IS ISOLATION ISQL JOIN KEY LC_MESSAGES "
    "LC_TYPE LEFT LENGTH LEV LEVEL LIKE LOGFILE LOG_BUFFER_SIZE LOG_BUF_SIZE LONG MANUAL MAXIMUM "
    "MAXIMUM_SEGMENT MAX_SEGMENT MERGE MESSAGE MINIMUM MINUTE MODULE_NAME MONTH NAMES NATIONAL NATURAL "
    "NCHAR NO NOAUTO NOT NULL NULLIF NUM_LOG_BUFFS NUM_LOG_BUFFERS OCTET_LENGTH OF ON ONLY OPEN OPTION "
    "OR ORDER OUTER OUTPUT OUTPUT_TYPE OVERFLOW PAGE PAGELENGTH PAGES PAGE_SIZE PARAMETER PASSWORD PLAN "
    "POSITION POST_EVENT PRECISION PREPARE PROCEDURE PROTECTED PRIMARY PRIVILEGES PUBLIC QUIT "
    "RAW_PARTITIONS READ REAL RECORD_VERSION REFERENCES RELEASE RESERV RESERVING RETAIN RETURN "
    "RETURNING_VALUES RETURNS REVOKE RIGHT ROLLBACK RUNTIME SCHEMA SECOND SEGMENT SELECT SET SHADOW "
    "SHARED SHELL SHOW SINGULAR SIZE SNAPSHOT SOME SORT SQL SQLCODE SQLERROR SQLWARNING STABILITY "
    "STARTING STARTS STATEMENT STATIC STATISTICS SUB_TYPE SUSPEND TABLE TERMINATOR THEN TO TRANSACTION "
    "TRANSLATE TRANSLATION TRIGGER TRIM TYPE UNCOMMITTED UNION UNIQUE UPDATE USER USING VALUE VALUES "
    "VARIABLE VARYING VERSION VIEW WAIT WEEKDAY WHEN WHENEVER WHERE WHILE WITH WORK WRITE YEAR YEARDAY "
    "BLOB CHAR CHARACTER DATE DECIMAL DOUBLE FLOAT INTEGER NUMERIC SMALLINT TIME TIMESTAMP VARCHAR"
    " ";

// Indexed by the two-bit action codes that TriggerTypeText takes out of a trigger type. Index 0
// means that the slot is unused and adds nothing, in this table as in the joiners below.
const char *const kTriggerActions[] = {"", "INSERT ", "UPDATE ", "DELETE "};
const char *const kTriggerJoiners[] = {"", "OR ", "OR ", "OR "};
// In the order of the server's type numbers from 8192 up; TriggerTypeText indexes it with the
// distance from that base.
const char *const kDatabaseTriggers[] = {"ON CONNECT", "ON DISCONNECT", "ON TRANSACTION START",
                                         "ON TRANSACTION COMMIT", "ON TRANSACTION ROLLBACK"};
const char *const kRecompileMarker = "Script-Recompile {57B6F4DA-1DBC-48A5-8DD6-9BF24D02F135}";
const char *const kConnectedMessage = "Database is connected";
const char *const kOpenTransactionHint = "\r\nCommit or Rollback the current transaction";

// User triggers with source, not those of check constraints.
const char *const kTriggerSelect =
    "SELECT T.RDB$TRIGGER_NAME, T.RDB$RELATION_NAME, T.RDB$TRIGGER_SEQUENCE, T.RDB$TRIGGER_TYPE, "
    "T.RDB$TRIGGER_INACTIVE, T.RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS T "
    "WHERE COALESCE(T.RDB$SYSTEM_FLAG, 0) = 0 AND T.RDB$TRIGGER_SOURCE IS NOT NULL "
    "AND NOT EXISTS (SELECT 1 FROM RDB$CHECK_CONSTRAINTS C WHERE C.RDB$TRIGGER_NAME = T.RDB$TRIGGER_NAME)";

// One trigger as readTrigger fetches it and triggerScript writes it out again. Type is the
// server's coded number, turned into words by TriggerTypeText.
struct TTriggerRow {
  std::string Name, Relation, Source;
  int Sequence = 0, Type = 0;
  bool Inactive = false;
};

// Returns false and leaves row untouched when no user trigger with source has this name. The name
// is compared as given, without upper-casing, so it has to be in the spelling the server stores.
bool readTrigger(TIBDatabase *db, TIBTransaction *tr, const std::string &name, TTriggerRow &row) {
  TIBQuery q(db, tr);
  q.SetSQL(std::string(kTriggerSelect) + " AND T.RDB$TRIGGER_NAME = :NAME");
  q.ParamByName("NAME").SetAsString(name);
  q.Open();
  if (q.Eof()) return false;
  // System tables keep names blank-padded; without the trim the padding would end up inside the
  // quoted identifiers built from them.
  row.Name = Trim(q.Fields(0).AsString());
  row.Relation = Trim(q.Fields(1).AsString());
  row.Sequence = q.Fields(2).AsInteger();
  row.Type = q.Fields(3).AsInteger();
  row.Inactive = q.Fields(4).AsInteger() == 1;
  row.Source = q.Fields(5).AsString();
  return true;
}

bool isDatabaseTrigger(int type) {
  // Types of database triggers start at 8192, which is bit 13 counted from zero. The detour over
  // uint16_t keeps a negative type from setting the upper bits of the 64-bit value.
  return base::Tqv_LogicTools::BitTest(uint64_t(uint16_t(type)), 13);
}

} // namespace

// Replaceable by the host; both the SLEEP directive and the wait for exclusive access go through
// it.
std::function<void(int64_t ms)> TIBSQLScript::SleepProc = defaultSleep;

// Strips one pair of quotes and the blanks inside them. The last character is removed only if it
// equals the opening quote, so 'a" becomes a" and 'a' becomes a. Text that does not start with a
// quote is only trimmed.
std::string DeQuoteArgument(const std::string &text) {
  const std::string t = Trim(text);
  if (t.empty()) return t;
  if (t.front() != '\'' && t.front() != '"') return t;
  std::string rest = t.substr(1);
  if (!rest.empty() && rest.back() == t.front()) rest.pop_back();
  return Trim(rest);
}

// ---------------------------------------------------------------------------------------------
// Component

TIBSQLScript::TIBSQLScript(base::TComponent *AOwner) : TComponent(AOwner) {}

TIBSQLScript::~TIBSQLScript() = default;

// Takes over the dialect of the database and makes its default transaction both the data and the
// DDL transaction. While the two are the same object, the commits around a DDL statement also
// commit pending data changes. SetDatabase has to come before any assignment of other
// transactions, since it overwrites them.
void TIBSQLScript::SetDatabase(TIBDatabase *ADatabase) {
  FDatabase = ADatabase;
  if (ADatabase != nullptr) {
    SQLDialect = ADatabase->SQLDialect;
    Transaction = ADatabase->DefaultTransaction();
    DDLTransaction = ADatabase->DefaultTransaction();
  } else {
    SQLDialect = 3;
  }
}

std::vector<std::string> TScriptTextList::ToVector() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i)
    out.emplace_back((*this)[i]);
  return out;
}

// Installs a new list instead of changing the old one. A run in progress holds its own shared
// pointer and goes on with the lines it started with.
void TIBSQLScript::SetScriptText(const std::string &text) {
  FQuery = std::make_shared<const TScriptTextList>(splitLineList(text));
}

void TIBSQLScript::SetScript(const std::vector<std::string> &lines) {
  auto list = std::make_shared<TScriptTextList>();
  // The bytes are summed first so that the list can reserve its room in one step.
  size_t bytes = 0;
  for (const std::string &line : lines)
    bytes += line.size();
  list->reserve(bytes, lines.size());
  for (const std::string &line : lines)
    list->push_back(line);
  FQuery = std::move(list);
}

// An empty function switches the hook off, because the users of all three hooks test the copy
// before they call it.
void TIBSQLScript::SetSQLErrorWindow(TSQLErrorWindowProc proc) {
  std::lock_guard lock(hookMutex);
  errorWindowHook = std::move(proc);
}

void TIBSQLScript::SetWaitCursor(TWaitCursorProc proc) {
  std::lock_guard lock(hookMutex);
  waitCursorHook = std::move(proc);
}

void TIBSQLScript::SetLoggingRun(TLoggingRunProc proc) {
  std::lock_guard lock(hookMutex);
  loggingRunHook = std::move(proc);
}

std::string TIBSQLScript::SQLErrorHeading(int ErrorCode) {
  if (ErrorCode == kSQLErrorCode) return "SQL-Fehler";
  if (ErrorCode == kInputErrorCode) return "E/A Fehler";
  return "Fehler aufgetreten";
}

std::string TIBSQLScript::SQLErrorDetails(const std::string &ExceptionData, const std::string &Msg) {
  return Msg + "\r\n" + ExceptionData;
}

// The one place where a failure turns into cancel, window, event and exception. Whether it throws
// depends on BreakOnException, so a caller has to return or mark the run as ended after it by
// itself.
void TIBSQLScript::HandleError(int AErrorCode, const std::string &AExceptionData,
                               TISQLExceptionCode AExceptionCode, const std::string &AMsg) {
  EISQLException error(AErrorCode, AExceptionData, AExceptionCode, AMsg);
  if (!fHandleErrors) {
    // After SET ERROR OFF only this handler hears of the error. The early return also skips Cancel
    // and the throw, so the script goes on in spite of BreakOnError.
    if (OnHiddenISQLException) OnHiddenISQLException(AExceptionCode, AErrorCode, AExceptionData, AMsg);
    return;
  }
  // Cancel comes before the window and the handlers, so they already see a cancelled run.
  // ExecuteStatements tests it ahead of the next statement.
  if (BreakOnError) Cancel();
  if (!SilentExceptions) {
    // The hook is copied and tested in one step, so a change by another thread between test and
    // call does no harm.
    if (const auto window = readHook(errorWindowHook)) window(AErrorCode, AExceptionData, AMsg);
  }
  if (OnISQLException) OnISQLException(AExceptionCode, AErrorCode, AExceptionData, AMsg);
  if (BreakOnException) throw error;
}

// ---------------------------------------------------------------------------------------------
// Splitting

namespace {

// The working copy of the terminator search: every character of the terminator inside a quoted
// string or q-literal, and every quote inside a comment, replaced by a blank. The quote and comment
// state carries from one piece of a statement to the next, so that a statement over many lines is
// masked once, line by line. A piece that continues a statement begins with its line break.
class TQuoteMask {
public:
  // Only a reference to the terminator is kept. The string must outlive the mask and stay the same
  // while the mask is in use.
  explicit TQuoteMask(const std::string &terminator) : terminator_(terminator) {}

  // Returns a copy of the same length, since a character is only ever replaced by one blank. A
  // position found in the copy is therefore valid in the original. With ";" as terminator, 'a;b';
  // becomes 'a b'; and only the last semicolon is left to find.
  std::string Mask(std::string_view piece) {
    std::string copy(piece);
    const size_t n = copy.size();
    auto inTerminator = [&](char c) { return terminator_.find(c) != std::string::npos; };
    for (size_t i = 0; i < n;) {
      const char c = copy[i];
      const bool isQuote = c == '\'' || c == '"';
      switch (state_) {
      case State::String:
        // A doubled quote inside a string closes the string and opens the next one at once, so it
        // needs no case of its own. The other kind of quote does not close it.
        if (c == close_)
          state_ = State::Code;
        else if (inTerminator(c))
          copy[i] = ' ';
        ++i;
        break;
      case State::QLiteral:
        // A q-literal ends only at its delimiter followed by an apostrophe, so single apostrophes
        // and lone delimiters inside it belong to the text.
        if (c == close_ && i + 1 < n && copy[i + 1] == '\'') {
          state_ = State::Code;
          i += 2;
          break;
        }
        if (inTerminator(c)) copy[i] = ' ';
        ++i;
        break;
      case State::Block:
        if (c == '*' && i + 1 < n && copy[i + 1] == '/') {
          state_ = State::Code;
          i += 2;
          break;
        }
        // Only quotes are blanked in a comment. A terminator that stands in a comment remains
        // visible to the search.
        if (isQuote) copy[i] = ' ';
        ++i;
        break;
      case State::Line:
        // A line comment ends at the break. Since a continuing piece begins with its line break, a
        // comment on the previous line is closed before the new text is read.
        if (c == '\r' || c == '\n')
          state_ = State::Code;
        else if (isQuote)
          copy[i] = ' ';
        ++i;
        break;
      case State::Code:
        if (c == '/' && i + 1 < n && copy[i + 1] == '*') {
          state_ = State::Block;
          i += 2;
        } else if (c == '-' && i + 1 < n && copy[i + 1] == '-') {
          state_ = State::Line;
          i += 2;
        } else if (vesk::fb::IsQLiteralStart(copy, i)) {
          state_ = State::QLiteral;
          // The closing delimiter is worked out before the loop below, which may blank the opening
          // one if it occurs in the terminator.
          close_ = vesk::fb::QLiteralCloser(copy[i + 2]);
          for (size_t k = i; k < i + 3; ++k)
            if (inTerminator(copy[k])) copy[k] = ' ';
          i += 3;
        } else {
          if (isQuote) {
            state_ = State::String;
            close_ = c;
            if (inTerminator(c)) copy[i] = ' ';
          }
          ++i;
        }
        break;
      }
    }
    return copy;
  }

private:
  enum class State { Code, String, QLiteral, Block, Line };
  const std::string &terminator_;
  State state_ = State::Code;
  char close_ = 0; // the closing quote or q-literal delimiter
};

} // namespace

// Returns the position counted from 1, or 0 when there is none, so the result also serves as a
// condition. For 'a;b'; with ";" it is 6. An empty terminator is never found; a plain find would
// report it at the start of any text.
size_t TIBSQLScript::FindTerminator(const std::string &text, const std::string &terminator) {
  if (terminator.empty()) return 0;
  const std::string copy = TQuoteMask(terminator).Mask(text);
  const size_t p = copy.find(terminator);
  return p == std::string::npos ? 0 : p + 1;
}

// An unreadable number counts as 0, not as -1. ExecuteStatements treats values from 0 up as a
// given condition, so a mistyped bound still is one.
int64_t TIBSQLScript::DirectiveNumber(const std::string &text) const {
  try {
    return toInteger(DirectiveText(text));
  } catch (const std::invalid_argument &) {
    return 0;
  }
}

// Reads the value of a CHECK line: upper-cased, trimmed and cut at the component's Terminator. "12
// ;" becomes "12". A terminator set by SET TERM within the script is not consulted here.
std::string TIBSQLScript::DirectiveText(const std::string &text) const {
  std::string t = AsciiUpper(Trim(text));
  if (!Terminator.empty()) {
    const size_t p = t.find(Terminator);
    if (p != std::string::npos) t.erase(p);
  }
  return Trim(t);
}

// Handles a CHECK line while the script is split. The values are only stored; ExecuteStatements
// compares them before the first statement, so the place of the line in the script does not
// matter.
void TIBSQLScript::splitGate(const std::string &line) {
  std::string r = Trim(from(line, 6));
  // Both keywords have 18 characters, so the cut is at 19. "MIN_SCRIPT_VERSION 5" sets only the
  // lower bound, while "MIN_SCRIPT_VERSION MAX_SCRIPT_VERSION 5" sets both bounds to 5. After a
  // match r holds just the number, so the tests that follow no longer apply.
  auto bothOr = [&](const char *first, const char *second, int64_t &bound) {
    if (!startsWith(AsciiUpper(r), first)) return;
    r = Trim(from(r, 19));
    if (startsWith(AsciiUpper(r), second)) {
      r = Trim(from(r, 19));
      fCheckMinScriptVersion = fCheckMaxScriptVersion = DirectiveNumber(r);
    } else {
      bound = DirectiveNumber(r);
    }
  };
  bothOr("MIN_SCRIPT_VERSION", "MAX_SCRIPT_VERSION", fCheckMinScriptVersion);
  bothOr("MAX_SCRIPT_VERSION", "MIN_SCRIPT_VERSION", fCheckMaxScriptVersion);
  if (startsWith(AsciiUpper(r), "UDF_VERSION")) {
    r = Trim(from(r, 12));
    fCheckUDFVersion = base::Tqv_StringHelper(DirectiveText(r)).DeQuotedString();
  }
}

// Walks the lines once. Blank lines, comment lines and directives are consumed where a line starts
// outside a statement; other text is collected in pending until its terminator appears. Returns
// false when a block comment is never closed, with the statements found so far kept in the output.
// The terminator is taken by value because SET TERM changes it during the walk.
template <class TLines, class TOut>
bool TIBSQLScript::splitInto(const TLines &lines, TOut &statements, std::string terminator) {
  fireEvent(evntISQL, seParseScript, TVariant(std::string()));
  // This value means that no UDF version was asked for. It is set anew here so that a condition
  // from an earlier split does not live on.
  fCheckUDFVersion = "~~";
  bool result = true;
  std::string pending;
  auto add = [&](std::string_view statement) { statements.push_back(statement); };
  // A statement ends on its line when its terminator closes the text, or when only a comment
  // follows the terminator (no further terminator before the comment).
  auto endsHere = [&](const std::string &text, size_t p) {
    const size_t t = terminator.size();
    // p counts from 1. "COMMIT;" has 7 characters and its terminator at 7, and 7 - 1 + 1 is 7, so
    // the statement ends with the line.
    if (p == text.size() - t + 1) return true;
    const size_t after = p - 1 + t;
    // npos is the largest size_t, so min yields the first comment opener of either kind, or npos
    // if there is none.
    size_t comment = std::min(text.find("/*", after), text.find("--", after));
    if (comment == std::string::npos) return false;
    return FindTerminator(text.substr(after, comment - after), terminator) == 0;
  };
  const size_t n = lines.size();
  size_t i = 0;
  while (i < n) {
    pump();
    const std::string l = Trim(lines[i]);
    if (l.empty()) {
      ++i;
      continue;
    }
    if (l == "*/") {
      if (statements.empty()) throw std::out_of_range("List index out of bounds (-1)");
      statements.appendToLast(lines[i]);
      ++i;
      continue;
    }
    if (startsWith(l, "--")) {
      ++i;
      continue;
    }
    if (startsWith(l, "/*")) {
      if (l.find("*/") != std::string::npos) {
        ++i;
        continue;
      }
      size_t j = i + 1;
      // Looks for the line that closes the block comment. Everything up to the closing mark is
      // dropped.
      while (j < n && lines[j].find("*/") == std::string::npos)
        ++j;
      if (j >= n) {
        result = false;
        break;
      }
      const std::string rest = Trim(lines[j].substr(lines[j].find("*/") + 2));
      if (!rest.empty()) pending = pending.empty() ? rest : pending + " " + rest;
      i = j + 1;
      continue;
    }
    const std::string u = AsciiUpper(l);
    if (startsWith(u, "SET EXCLUSIVE ACCESS")) {
      // Only noted here. ExecuteStatements waits for exclusive access before any statement runs,
      // wherever the line stands.
      fExclusiveAccessNeeded = true;
      ++i;
      continue;
    }
    if (startsWith(u, "CHECK")) {
      splitGate(l);
      ++i;
      continue;
    }
    if (startsWith(u, "SET TERM")) {
      std::string r = Trim(from(l, 9));
      // The line is itself closed by the terminator in force, which is cut off. With ";" in force
      // "SET TERM ^;" leaves "^"; later "SET TERM ;^" leaves ";".
      const size_t cut = r.find(terminator);
      if (cut != std::string::npos) r.erase(cut);
      r = Trim(r);
      // "SET TERM ;" while ";" is the terminator would leave none and every later search would
      // find the empty text at once; such a line keeps the terminator.
      if (!r.empty()) terminator = r;
      ++i;
      continue;
    }
    // Text left over from the line before is continued with a single blank.
    std::string j = pending.empty() ? l : Trim(pending + " " + l);
    ++i;
    size_t p = FindTerminator(j, terminator);
    if (p > 0) {
      // Takes several statements off one line. For "A; B; C" it adds "A" and then "B", finds no
      // further terminator and leaves "C" in pending for the next line to continue.
      while (p > 0) {
        if (endsHere(j, p)) {
          // Only the terminator is removed, so a comment behind it stays with the statement:
          // "COMMIT; -- done" becomes "COMMIT -- done".
          j.erase(p - 1, terminator.size());
          const std::string s = Trim(j);
          if (!s.empty()) add(s);
          j.clear();
          break;
        }
        const std::string s = Trim(j.substr(0, p - 1));
        if (!s.empty()) add(s); // ";;" holds no statement
        j = Trim(j.substr(p - 1 + terminator.size()));
        p = FindTerminator(j, terminator);
      }
      pending = j;
      continue;
    }
    // The statement spans lines.
    pending = j;
    // The line's terminator is searched with the quotes of the whole statement, so that a string
    // over several lines hides what it holds.
    TQuoteMask mask(terminator);
    // Called for its state only, the returned copy is not needed. Afterwards the mask knows
    // whether the first line ended inside a string or a comment.
    mask.Mask(pending);
    while (i < n) {
      pump();
      const std::string_view line = lines[i++];
      // Blank lines inside a statement are left out of it.
      if (Trim(line).empty()) continue;
      std::string piece = "\r\n";
      piece += line;
      pending += piece;
      // The search starts behind the line break that was put in front of the line. The statement
      // ends here if the terminator is the last thing on the line apart from blanks, or if a
      // comment comes after it; otherwise the line is just more text of the statement.
      const size_t q = mask.Mask(piece).find(terminator, 2);
      if (q != std::string::npos && (q + terminator.size() == platform::TrimRight(piece).size() ||
                                     commentAfter(piece, q + terminator.size())))
        break;
    }
    // Takes the terminators out of the collected text. Each search masks the statement from its
    // start, so those inside strings stay. "SELECT 1", "FROM T;" ends up as both lines without the
    // semicolon.
    for (size_t q; (q = FindTerminator(pending, terminator)) > 0;)
      pending.erase(q - 1, terminator.size());
    const std::string s = Trim(pending);
    if (!s.empty()) add(s);
    pending.clear();
  }
  if (!Trim(pending).empty()) add(Trim(pending)); // never terminated
  return result;
}

// The same split for callers with plain vectors. New statements are added behind those already in
// the vector.
bool TIBSQLScript::SplitScript(const std::vector<std::string> &lines, std::vector<std::string> &statements,
                               std::string terminator) {
  TVectorStatements out{statements};
  return splitInto(TVectorLines{lines}, out, std::move(terminator));
}

// ---------------------------------------------------------------------------------------------
// Classification

bool TIBSQLScript::ParseSwitch(const std::string &statement, const std::string &keyword) {
  // Skips the keyword and one separator. Everything that does not begin with OFF counts as on,
  // including a missing word: "SET ECHO" switches echo on.
  const std::string rest = Trim(from(AsciiUpper(Trim(statement)), keyword.size() + 2));
  return !startsWith(rest, "OFF");
}

std::string TIBSQLScript::DirectiveRest(const std::string &statement, const std::string &keyword) {
  return Trim(from(AsciiUpper(Trim(statement)), keyword.size() + 2));
}

// The keyword has 15 characters, so the number is read from 17. Any failure is rethrown with a
// readable heading, which runStatement reports before it ends the run. The range is checked there,
// not here.
int TIBSQLScript::ParseDialect(const std::string &statement) {
  try {
    return int(toInteger(from(Trim(statement), 17)));
  } catch (const std::exception &e) {
    throw std::runtime_error(std::string("Invalid Parameter for SQL DIALECT!\r\n") + e.what());
  }
}

// Returns the number that runStatement switches on and puts the operand into argument. For
// RECOMPILE and the trigger switches the replacement script is built right here from the system
// tables, so classifying can query the server and can throw. The prefixes are tried in order and
// the first match wins.
int TIBSQLScript::ClassifyStatement(const std::string &statement, TVariant &argument) {
  argument = TVariant();
  const std::string written = Trim(statement);
  const std::string u = AsciiUpper(written);
  auto is = [&](const char *prefix) { return startsWith(u, prefix); };
  auto sw = [&](const char *keyword) { argument = TVariant(ParseSwitch(statement, keyword)); };
  if (is("BLOBDUMP") || is("EDIT") || is("EXIT") || is("HELP") || is("QUIT") || is("SHOW ")) return 10;
  // "IN " and "OUT " include their blank; without it INSERT would be taken for an input file.
  if (is("IN ") || is("INPUT") || is("OUT ") || is("OUTPUT")) {
    const size_t blank = written.find(' ');
    // Taken from the text as written, because file names may depend on case.
    argument = TVariant(blank == std::string::npos ? std::string() : Trim(written.substr(blank)));
    return u[0] == 'I' ? 0 : 1;
  }
  struct TSwitch {
    const char *prefix;
    int cls;
  };
  static const TSwitch firstSwitches[] = {{"SET COUNT", 2}};
  for (const auto &s : firstSwitches)
    if (is(s.prefix)) {
      sw(s.prefix);
      return s.cls;
    }
  static const TSwitch logs[] = {{"LOG CREATE", 23}, {"LOG DROP", 24}, {"LOG UPDATE", 25}};
  for (const auto &s : logs)
    if (is(s.prefix)) {
      argument = TVariant(DirectiveRest(statement, s.prefix));
      return s.cls;
    }
  static const TSwitch switches[] = {
      {"SET ERROR", 13}, {"SET BREAK_ON_ERROR", 26}, {"SET ECHO", 3}, {"SET LIST", 4}};
  for (const auto &s : switches)
    if (is(s.prefix)) {
      sw(s.prefix);
      return s.cls;
    }
  if (is("SET NAMES")) {
    // The name is upper-cased. It reaches the server only through the parameters of a later CREATE
    // DATABASE or CONNECT.
    argument = TVariant(Trim(from(u, 10)));
    return 5;
  }
  if (is("ECHO")) {
    // Uses the text as written, so the message keeps its case.
    argument = TVariant(DeQuoteArgument(from(written, 5)));
    return 14;
  }
  if (is("SLEEP")) {
    const std::string rest = Trim(from(u, 6));
    // Without an operand the wait is one second, stored as a number. An operand is stored as text
    // and converted in runStatement, which tells the two apart by the type of the variant.
    argument = rest.empty() ? TVariant(int64_t(1000)) : TVariant(rest);
    return 15;
  }
  static const TSwitch later[] = {{"SET PLAN", 6}, {"SET STATS", 7}, {"SET TIME", 8}};
  for (const auto &s : later)
    if (is(s.prefix)) {
      sw(s.prefix);
      return s.cls;
    }
  if (is("SET SQL DIALECT")) {
    argument = TVariant(int64_t(ParseDialect(statement)));
    return 11;
  }
  if (is("RECOMPILE")) {
    // The operand keeps its case here; the builder decides for each form whether to upper-case the
    // name.
    argument = TVariant(BuildRecompileScript(from(written, 10)));
    return 16;
  }
  if (is("DESCRIBE")) {
    argument = TVariant(BuildDescribeStatement(from(written, 9)));
    return 17;
  }
  if (is("COMMENT ON")) return 18;
  if (is("ACTIVATE TRIGGER")) {
    argument = TVariant(BuildTriggerActivationScript(Trim(from(written, 17)), false));
    return 19;
  }
  if (is("DEACTIVATE TRIGGER")) {
    argument = TVariant(BuildTriggerActivationScript(Trim(from(written, 19)), true));
    return 20;
  }
  if (is("FLUSH SCHEMA")) return 21;
  if (is("FETCH SCHEMA")) return 22;
  if (is("SET AUTODDL") || is("SET AUTO")) {
    // The keyword passed decides how much is cut off, so the longer one is used if DDL occurs.
    // "SET AUTODDL OFF" and "SET AUTO DDL OFF" are both cut behind 12 characters and leave OFF.
    sw(u.find("DDL") != std::string::npos ? "SET AUTODDL" : "SET AUTO");
    return 12;
  }
  // No directive matched, so the text is treated as SQL.
  return 9;
}

// ---------------------------------------------------------------------------------------------
// Database statements in scripts

namespace {

// Reads a quoted name from the first character of s (the quote character) as the CREATE DATABASE
// parser does; the position after the closing quote, or npos.
size_t readQuotedName(const std::string &s, std::string &name) {
  if (s.empty()) return std::string::npos;
  const char quote = s[0];
  size_t pos = 1;
  name.clear();
  for (;;) {
    const size_t close = s.find(quote, pos);
    if (close == std::string::npos) return std::string::npos;
    name += s.substr(pos, close - pos);
    const size_t next = close + 1;
    // A quote closes the name only before a blank, a line break or the end. For 'a'b' USER x the
    // second quote is followed by b and is dropped, the third closes the name ab, and 5 is
    // returned.
    if (next >= s.size() || s[next] == ' ' || s[next] == '\r' || s[next] == '\n') return next;
    pos = next; // the quote is dropped, the name goes on
  }
}

// The pairs of "USER x PASSWORD y ROLE z CACHE n". keepUnknown: a word that is no key word keeps
// the key before it (CONNECT) instead of being dropped, and a last single word becomes a line.
void readPairs(std::string text, std::vector<std::string> &lines, bool keepUnknown) {
  bool keepQuotes = false;
  std::string key;
  text = Trim(text);
  // A pair needs two words, so the loop ends when no blank is left. "USER 'a' CACHE 50" gives
  // USER_NAME=a and NUM_BUFFERS=50.
  while (!text.empty() && text.find(' ') != std::string::npos) {
    pump();
    const std::string word = text.substr(0, text.find(' '));
    const std::string w = AsciiUpper(word);
    if (w == "USER" || w == "USERNAME") {
      key = "USER_NAME=";
    } else if (w == "PASS" || w == "PASSWORD") {
      key = "PASSWORD=";
    } else if (w == "ROLE") {
      key = "SQL_ROLE_NAME=";
      // A role keeps its quotes, since they can be part of the spelling of its name. The flag
      // stays set for the pairs that follow.
      keepQuotes = true;
    } else if (w == "CACHE") {
      key = "NUM_BUFFERS=";
    } else if (!keepUnknown) {
      // An unknown word is dropped alone and the next word is tried as a key. "PAGE_SIZE 8192 USER
      // 'a'" thus loses its first two words and still yields the user.
      text = Trim(text.substr(word.size() + 1));
      continue;
    } else {
      // The word is the value of the key before.
      lines.push_back(key + word);
      text = Trim(text.substr(word.size() + 1));
      continue;
    }
    text = Trim(text.substr(word.size() + 1));
    // A value reaches up to the next blank. Its quotes are removed afterwards, so a quoted value
    // cannot contain blanks.
    const std::string raw = text.substr(0, text.find(' '));
    std::string value = raw;
    if (!keepQuotes && !value.empty() && (value[0] == '\'' || value[0] == '"')) {
      const char quote = value[0];
      value.erase(0, 1);
      const size_t close = value.find(quote);
      if (close != std::string::npos) value.erase(close, 1);
    }
    text = Trim(text.substr(raw.size()));
    lines.push_back(key + value);
  }
  if (keepUnknown && !text.empty()) lines.push_back(key + " " + text);
}

} // namespace

// Cuts the statement into the database name and everything after it. The fixed positions 17 and 15
// expect one blank between the keywords and the quoted name. Returns false if the closing quote is
// missing.
bool TIBSQLScript::ParseCreateDatabase(const std::string &statement, std::string &databaseName,
                                       std::string &params) {
  const std::string t = Trim(statement);
  const std::string s = startsWith(AsciiUpper(t), "CREATE DATABASE") ? from(t, 17) : from(t, 15);
  const size_t after = readQuotedName(s, databaseName);
  if (after == std::string::npos) return false;
  params = " " + s.substr(after);
  // Double quotes around user or password become single quotes, the form of an SQL string literal.
  for (char &c : params)
    if (c == '"') c = '\'';
  return true;
}

// Turns the tail of a CREATE DATABASE into connection parameters, used to open the new database
// again. The lines are joined with blanks because readPairs separates words only at blanks.
void TIBSQLScript::ParamsToDPB(const std::string &params, std::vector<std::string> &lines) {
  std::string joined;
  for (const std::string &line : splitLines(params))
    joined += (joined.empty() ? "" : " ") + line;
  readPairs(joined, lines, false);
}

bool TIBSQLScript::ParseConnect(const std::string &statement, std::string &databaseName,
                                std::vector<std::string> &lines) {
  std::string s = from(Trim(statement), 9);
  std::string rest;
  // Without a quote the name ends at the first blank, so a path that contains blanks has to be
  // quoted.
  if (s.empty() || (s[0] != '\'' && s[0] != '"')) {
    const size_t blank = s.find(' ');
    databaseName = s.substr(0, blank);
    if (blank == std::string::npos) return true;
    rest = s.substr(blank);
  } else {
    s = Trim(s);
    const size_t after = readQuotedName(s, databaseName);
    if (after == std::string::npos) return false;
    rest = s.substr(after);
  }
  readPairs(Trim(rest), lines, true);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Plain SQL helpers

bool TIBSQLScript::NeedsParamCheck(const std::string &statement) {
  // Tells runPlainSQL whether colon names are to be read as parameters. Elsewhere, such as in the
  // body of a procedure or trigger, a colon marks a variable and must reach the server as it
  // stands.
  const std::string u = AsciiUpper(Trim(statement));
  return startsWith(u, "INSERT") || startsWith(u, "UPDATE") || startsWith(u, "DELETE") ||
         startsWith(u, "SELECT");
}

// Derives the event from the first word and the object kind from the word after it. "DROP TABLE T"
// gives evntDrop and seTable. "CREATE OR ALTER PROCEDURE P" gives evntCreate with seUnk, because
// the text after CREATE begins with OR.
void TIBSQLScript::ClassifyDDL(const std::string &statement, TSQLEvent &event, TSQLSubEvent &subEvent) {
  std::string u = AsciiUpper(Trim(statement));
  if (startsWith(u, "CREATE")) {
    event = evntCreate;
    u = from(u, 8);
  } else if (startsWith(u, "DROP")) {
    event = evntDrop;
    u = from(u, 6);
  } else if (startsWith(u, "ALTER")) {
    event = evntAlter;
    u = from(u, 7);
  } else {
    event = evntUnk;
    subEvent = seUnk;
    return;
  }
  static const struct {
    const char *word;
    TSQLSubEvent sub;
  } subs[] = {{"VIEW", seView},           {"TABLE", seTable},       {"PROCEDURE", seProcedure},
              {"DOMAIN", seDomain},       {"EXTERNAL", seFunction}, {"FILTER", seFilter},
              {"EXCEPTION", seException}, {"ROLE", seRole},         {"GENERATOR", seGenerator},
              {"TRIGGER", seTrigger}};
  subEvent = seUnk;
  for (const auto &s : subs)
    if (startsWith(u, s.word)) {
      subEvent = s.sub;
      return;
    }
}

// Returns true only for CREATE, ALTER and DROP of a table. The name keeps the case and the quotes
// of the statement.
bool TIBSQLScript::GetTableEvent(const std::string &statement, TSQLEvent &event, std::string &tableName) {
  TSQLSubEvent sub = seUnk;
  ClassifyDDL(statement, event, sub);
  if (sub != seTable || (event != evntCreate && event != evntAlter && event != evntDrop)) return false;
  const size_t at = AsciiUpper(statement).find("TABLE ");
  std::string rest = statement.substr(at + 6);
  const size_t blank = rest.find(' ');
  if (blank != std::string::npos) rest.erase(blank);
  size_t k = 0;
  // Stops at the first character that cannot belong to the name. "CREATE TABLE T1(ID INTEGER)" is
  // cut to "T1(ID" at the blank and here to "T1". The cast to unsigned char is needed because
  // isalnum is undefined for negative values.
  while (k < rest.size()) {
    const unsigned char c = static_cast<unsigned char>(rest[k]);
    if (!(std::isalnum(c) || c == '$' || c == '_' || c == '"')) break;
    ++k;
  }
  tableName = Trim(rest.substr(0, k));
  return true;
}

std::vector<std::string> TIBSQLScript::StatisticsLines(const TQueryStats &stats) {
  const std::string sep = " :";
  // Splits a duration into hours, minutes, seconds and milliseconds, the last padded to four
  // digits. 3723004 ms becomes 01:02:03.0004. Hours are not wrapped at 24.
  auto clock = [](std::chrono::milliseconds d, const char *format, const std::string &separator) {
    const int64_t ms = d.count();
    return Format(format, {separator, int64_t(ms / 3600000), int64_t(ms / 60000 % 60),
                           int64_t(ms / 1000 % 60), int64_t(ms % 1000)});
  };
  return {
      clock(stats.TimeExecute, "Execution Time (hh:mm:ss.ssss)%s%.2d:%.2d:%.2d.%.4d", sep),
      clock(stats.TimePrepare, "Prepare Time (hh:mm:ss.ssss)%s%.2d:%.2d:%.2d:%.4d", sep),
      Format("Starting Memory%s%d", {sep, stats.StartMem}),
      Format("Current Memory%s%d", {sep, stats.EndMem}),
      Format("Delta Memory%s%d", {sep, stats.EndMem - stats.StartMem}),
      Format("Number of Buffers%s%d", {sep, stats.Buffers}),
      Format("Reads%s%d", {sep, stats.Reads}),
      Format("Writes%s%d", {sep, stats.Writes}),
      Format("Plan%s%s", {sep, stats.Plan.empty() ? std::string("Not Available") : stats.Plan}),
      Format("Records Fetched%s%d", {sep, stats.Rows}),
  };
}

// ---------------------------------------------------------------------------------------------
// DDL extraction

bool TIBSQLScript::IsReservedWord(const std::string &word) {
  // The blanks on both sides make it a search for whole words: DATE is found by itself, not
  // through UPDATE or CURRENT_DATE.
  return std::strstr(kReservedWords, (" " + AsciiUpper(word) + " ").c_str()) != nullptr;
}

bool TIBSQLScript::NeedsQuoting(const std::string &name) {
  // The name is upper-cased before the test, so lower case alone is no reason to quote.
  return !IsPlainStoredName(AsciiUpper(name));
}

std::string TIBSQLScript::QuoteIdentifier(const std::string &name) {
  // A reserved word can look like a plain name, so it is quoted without regard to its characters.
  return IsReservedWord(name) ? QuotedSQLIdentifier(name) : StoredNameIdentifier(name);
}

std::string TIBSQLScript::TriggerTypeText(int triggerType) {
  if (isDatabaseTrigger(triggerType)) {
    // With 1 added and bit 13 cleared, 8192 becomes 1 for ON CONNECT and 8196 becomes 5 for ON
    // TRANSACTION ROLLBACK. Other values give an empty text.
    const int index = int(base::Tqv_LogicTools::BitDelete(uint64_t(uint16_t(triggerType)) + 1, 13));
    return index >= 1 && index <= 5 ? kDatabaseTriggers[index - 1] : "";
  }
  // After adding 1 the lowest bit tells AFTER from BEFORE, and the next three pairs of bits each
  // hold an action. Type 17 gives 18, binary 10010: BEFORE, then 1 and 2, so BEFORE INSERT OR
  // UPDATE. Type 114 gives 115: AFTER INSERT OR UPDATE OR DELETE.
  const int v = triggerType + 1;
  const int a = (v >> 1) & 3, b = (v >> 3) & 3, c = (v >> 5) & 3;
  const std::string text = std::string((v & 1) ? "AFTER " : "BEFORE ") + kTriggerActions[a] +
                           kTriggerJoiners[b] + kTriggerActions[b] + kTriggerJoiners[c] + kTriggerActions[c];
  return Trim(text);
}

std::string TIBSQLScript::FieldTypeText(const std::string &AFieldname, int AFieldType, int AFieldSubType,
                                        int /*AFieldLength*/, int AFieldScale, int AFieldPrecision,
                                        int AFieldSegmentLength, int AFieldCharacterLength,
                                        const std::string &ACharacterSetname,
                                        const std::string &ARDBFieldName, const std::string &ADefaultSource) {
  const std::string name = QuoteIdentifier(Trim(AFieldname));
  std::string type, segment, charset;
  const std::string domain = Trim(ARDBFieldName);
  // Exact numbers share their storage types with the integers and are told apart by the subtype.
  // The scale is stored as a negative number, so precision 10 and scale -2 become NUMERIC(10,2).
  auto exact = [&](const char *integerType) -> std::string {
    if (AFieldSubType == 1 || AFieldSubType == 2)
      return Format(AFieldSubType == 1 ? "NUMERIC(%d,%d)" : "DECIMAL(%d,%d)",
                    {AFieldPrecision, -AFieldScale});
    return integerType;
  };
  if (!domain.empty()) {
    // A named domain already carries its type and character set, so none of the code below applies
    // to it.
    type = domain;
  } else {
    // These are the codes of RDB$FIELD_TYPE. An unknown code leaves the type empty, and the
    // declaration then consists of the name and the default.
    switch (AFieldType) {
    case 7:
      type = exact("SMALLINT");
      break;
    case 8:
      type = exact("INTEGER");
      break;
    case 10:
      type = "FLOAT";
      break;
    case 12:
      type = "DATE";
      break;
    case 13:
      type = "TIME";
      break;
    case 14:
      type = Format("CHAR(%d)", {AFieldCharacterLength});
      break;
    case 16:
      type = exact("BIGINT");
      break;
    case 23:
      type = "BOOLEAN";
      break;
    case 27:
      type = "DOUBLE PRECISION";
      break;
    case 35:
      type = "TIMESTAMP";
      break;
    case 37:
      type = Format("VARCHAR(%d)", {AFieldCharacterLength});
      break;
    case 261:
      segment = Format("SEGMENT SIZE %d", {AFieldSegmentLength});
      type = Format("BLOB SUB_TYPE %d", {AFieldSubType});
      break;
    default:
      break;
    }
    if ((AFieldType == 14 || AFieldType == 37 || AFieldType == 261) && !Trim(ACharacterSetname).empty())
      charset = "CHARACTER SET " + Trim(ACharacterSetname);
  }
  std::string declaration = name;
  // Empty parts add no blank. The default is appended as the server stores it, without a keyword
  // of its own.
  for (const std::string &part : {type, segment, charset, Trim(ADefaultSource)})
    if (!part.empty()) declaration += " " + part;
  return declaration;
}

namespace {

// parameterList reads the columns by index, so their order must not change without it. A field
// source that starts with RDB$ is a domain the server made up for an inline type; it is returned
// as null so that the type itself is written out.
const char *const kParameterSelect =
    "SELECT PP.RDB$PARAMETER_NAME, F.RDB$FIELD_TYPE, F.RDB$FIELD_LENGTH, F.RDB$FIELD_SCALE, "
    "F.RDB$FIELD_SUB_TYPE, F.RDB$SEGMENT_LENGTH, F.RDB$CHARACTER_LENGTH, CS.RDB$CHARACTER_SET_NAME, "
    "CASE WHEN PP.RDB$FIELD_SOURCE STARTING WITH 'RDB$' THEN NULL ELSE PP.RDB$FIELD_SOURCE END, "
    "COALESCE(PP.RDB$DEFAULT_SOURCE, "
    "CASE WHEN PP.RDB$FIELD_SOURCE STARTING WITH 'RDB$' THEN F.RDB$DEFAULT_SOURCE END), "
    "F.RDB$FIELD_PRECISION "
    "FROM RDB$PROCEDURES P "
    "JOIN RDB$PROCEDURE_PARAMETERS PP ON PP.RDB$PROCEDURE_NAME = P.RDB$PROCEDURE_NAME "
    "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = PP.RDB$FIELD_SOURCE "
    "LEFT JOIN RDB$CHARACTER_SETS CS ON CS.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID "
    "LEFT JOIN RDB$COLLATIONS CO ON CO.RDB$COLLATION_ID = F.RDB$COLLATION_ID "
    "AND CO.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID "
    "WHERE P.RDB$PROCEDURE_NAME = :NAME AND PP.RDB$PARAMETER_TYPE = :KIND "
    "ORDER BY PP.RDB$PARAMETER_TYPE, PP.RDB$PARAMETER_NUMBER";

// Kind 0 lists the inputs and kind 1 the outputs, in the order of their declaration. Without
// parameters only a line break and blanks come back, with neither brackets nor RETURNS, and
// DDLProcedureScript relies on that to tell whether there are outputs.
std::string parameterList(TIBDatabase *db, TIBTransaction *tr, const std::string &procedure, int kind) {
  TIBQuery q(db, tr);
  q.SetSQL(kParameterSelect);
  q.ParamByName("NAME").SetAsString(procedure);
  q.ParamByName("KIND").SetAsInteger(kind);
  q.Open();
  std::string list = "\r\n  ";
  bool first = true;
  for (; !q.Eof(); q.Next()) {
    if (!first) list += ", \r\n  ";
    first = false;
    auto f = [&](int i) { return q.Fields(i).AsString(); };
    auto n = [&](int i) { return q.Fields(i).AsInteger(); };
    // FieldTypeText expects subtype, length, scale and precision in another order than the query
    // returns them, hence the jumps from 1 to 4 and from 3 to 10.
    list += TIBSQLScript::FieldTypeText(f(0), n(1), n(4), n(2), n(3), n(10), n(5), n(6), f(7), f(8), f(9));
  }
  return first ? list : (kind == 0 ? "(" + list + ")" : "\r\nRETURNS (" + list + ")");
}

std::string wrapProcedure(const std::string &header, const std::string &body) {
  // The body is full of semicolons, so "^" closes the statement and ";" is restored afterwards.
  // The text is meant to go through splitInto again, as runStatement does with it.
  return "SET TERM ^;\r\n\r\n" + header + "\r\n" + body + "^\r\n\r\nSET TERM ;^\r\n";
}

// Writes a trigger from its stored row. The caller supplies the active state, so one helper serves
// both plain recreation and switching on or off. A database trigger belongs to no table, and its
// FOR part is left out.
std::string triggerScript(const TTriggerRow &row, const char *head, const char *forPart, const char *typeLine,
                          const char *tail, bool inactive) {
  const std::string relation = isDatabaseTrigger(row.Type) ? "" : forPart + QuotedSQLIdentifier(row.Relation);
  return head + QuotedSQLIdentifier(row.Name) + relation + typeLine + (inactive ? "INACTIVE " : "ACTIVE ") +
         " " + TIBSQLScript::TriggerTypeText(row.Type) + " POSITION " + std::to_string(row.Sequence) +
         "\r\n" + row.Source + tail;
}

} // namespace

// Writes CREATE OR ALTER for a procedure with its current parameters. With EmptyScript the body is
// a stub that refers to no other procedure, which breaks dependencies while others are recompiled.
// The stub selects from RECOMP$DEPENDENCIES and raises EXCEPT_LEER, so both must exist;
// runStatement puts the creation of the table in front when it is missing.
std::string TIBSQLScript::DDLProcedureScript(TIBDatabase *ADatabase, TIBTransaction *ATransaction,
                                             const std::string &AProcName, bool EmptyScript) {
  const std::string name = Trim(AProcName);
  const std::string inputs = parameterList(ADatabase, ATransaction, name, 0);
  const std::string outputs = parameterList(ADatabase, ATransaction, name, 1);
  const std::string header =
      "CREATE OR ALTER PROCEDURE " + QuoteIdentifier(name) + " " + inputs + " " + outputs + "\r\nAS";
  std::string body;
  if (EmptyScript) {
    // SUSPEND hands out a row and has a use only with output parameters. For a procedure without
    // them it is written as a comment.
    const bool returns = header.find("RETURNS (") != std::string::npos;
    body = std::string("DECLARE VARIABLE LOC_DEB_KEY INTEGER;\r\nBEGIN\r\n  /* ") + kRecompileMarker +
           " */\r\n  SELECT\r\n    RD.DEPKEY\r\n  FROM RECOMP$DEPENDENCIES RD\r\n  WHERE 1=2\r\n"
           "  INTO :LOC_DEB_KEY;\r\n  EXCEPTION EXCEPT_LEER '" +
           doubled(AProcName) + " Recompile Failed';\r\n  EXIT;\r\n  " + (returns ? "" : "/*") +
           "IF (1=2) THEN SUSPEND;" + (returns ? "" : "*/") + "\r\nEND\r\n";
  } else {
    // The full body comes unchanged from the system table. If the procedure is not there, the body
    // stays empty and the header is still returned.
    TIBQuery q(ADatabase, ATransaction);
    q.SetSQL("select   RDB$PROCEDURE_SOURCE from   RDB$PROCEDURES where   RDB$PROCEDURE_NAME = :NAME ");
    q.ParamByName("NAME").SetAsString(name);
    q.Open();
    if (!q.Eof()) body = q.Fields(0).AsString();
  }
  return wrapProcedure(header, body);
}

std::string TIBSQLScript::DDLTriggerScript(TIBDatabase *ADatabase, TIBTransaction *ATransaction,
                                           const std::string &ATriggerName) {
  TTriggerRow row;
  // An unknown trigger gives an empty text, which callers can append or run without effect.
  if (!readTrigger(ADatabase, ATransaction, ATriggerName, row)) return "";
  return triggerScript(row, "\r\nSET TERM ^;\r\n\r\nCREATE OR ALTER TRIGGER ", " FOR ", "\r\n",
                       " ^\r\n\r\n SET TERM ;^\r\n", row.Inactive);
}

// Adds the direct dependents of one procedure to Objects. In RDB$DEPENDENCIES type 5 is a
// procedure and type 2 a trigger. Names already in the list are passed over, which is what lets
// ListDependedObjects come to an end.
void TIBSQLScript::DependedObjects(TIBDatabase *ADatabase, TIBTransaction *ATransaction,
                                   const std::string &AProcName, TObjectType ObjectType,
                                   std::vector<std::string> &Objects) {
  TIBQuery q(ADatabase, ATransaction);
  q.SetSQL(
      Format("select distinct   RDB$DEPENDENT_NAME,   RDB$DEPENDED_ON_NAME,   RDB$DEPENDENT_TYPE,   "
             "RDB$DEPENDED_ON_TYPE from   RDB$DEPENDENCIES where   (RDB$DEPENDED_ON_NAME = :NAME )   and   "
             "(rdb$dependent_type in (%d))   and   (rdb$depended_on_type = 5)",
             {ObjectType == otProcedures ? 5 : 2}));
  q.ParamByName("NAME").SetAsString(AProcName);
  q.Open();
  for (; !q.Eof(); q.Next()) {
    const std::string name = Trim(q.Fields(0).AsString());
    if (std::find(Objects.begin(), Objects.end(), name) == Objects.end()) Objects.push_back(name);
  }
}

void TIBSQLScript::ListDependedObjects(TIBDatabase *ADatabase, TIBTransaction *ATransaction,
                                       const std::string &ADependOnName, std::vector<std::string> &List,
                                       TObjectType ObjectTypes) {
  DependedObjects(ADatabase, ATransaction, ADependOnName, ObjectTypes, List);
  // The list grows while it is walked, so dependents of dependents are found as well: if A uses P
  // and B uses A, it becomes A, B. An index is used and the name copied because push_back can move
  // the elements. Circular calls end because no name is added twice.
  for (size_t i = 0; i < List.size(); ++i) {
    const std::string name = List[i];
    DependedObjects(ADatabase, ATransaction, name, ObjectTypes, List);
  }
}

std::string TIBSQLScript::GetDependenciesScript(TIBDatabase *ADatabase, TIBTransaction *ATransaction,
                                                const std::string &ADependOnName) {
  std::vector<std::string> procedures, triggers;
  ListDependedObjects(ADatabase, ATransaction, ADependOnName, procedures, otProcedures);
  std::string script;
  // All stubs come before the first full body. At that point none of the listed procedures refers
  // to another, so the full versions can follow in any order. The triggers come last, when the
  // procedures they call are complete again.
  for (const std::string &p : procedures)
    script += DDLProcedureScript(ADatabase, ATransaction, p, true);
  for (const std::string &p : procedures)
    script += DDLProcedureScript(ADatabase, ATransaction, p, false);
  ListDependedObjects(ADatabase, ATransaction, ADependOnName, triggers, otTriggers);
  for (const std::string &t : triggers)
    script += DDLTriggerScript(ADatabase, ATransaction, t);
  return script;
}

std::string TIBSQLScript::GetProcScripts(TIBDatabase *ADatabase, TIBTransaction *ATransaction) {
  // The names are collected first and the query is closed by the inner block, before further
  // queries run for each procedure.
  std::vector<std::string> names;
  {
    TIBQuery q(ADatabase, ATransaction);
    q.SetSQL("select   RDB$PROCEDURE_NAME,   RDB$PROCEDURE_SOURCE from   RDB$PROCEDURES order by   "
             "RDB$PROCEDURE_NAME");
    q.Open();
    q.FetchAll();
    for (q.First(); !q.Eof(); q.Next())
      names.push_back(Trim(q.Fields(0).AsString()));
  }
  std::string script;
  for (const std::string &name : names)
    script += DDLProcedureScript(ADatabase, ATransaction, name, false);
  return script;
}

std::string TIBSQLScript::GetTriggerScripts(TIBDatabase *ADatabase, TIBTransaction *ATransaction) {
  std::vector<std::string> names;
  {
    TIBQuery q(ADatabase, ATransaction);
    q.SetSQL(std::string(kTriggerSelect) + " ORDER BY T.RDB$TRIGGER_NAME");
    q.Open();
    for (; !q.Eof(); q.Next())
      names.push_back(Trim(q.Fields(0).AsString()));
  }
  std::string script;
  for (const std::string &name : names)
    script += DDLTriggerScript(ADatabase, ATransaction, name);
  return script;
}

// Turns the operand of RECOMPILE into a script, or into an empty text if no form matches;
// runStatement then does nothing.
std::string TIBSQLScript::BuildRecompileScript(const std::string &argument) {
  const std::string t = Trim(argument);
  const std::string u = AsciiUpper(t);
  static const std::string dependent = "OBJECTS DEPENDENT ON PROCEDURE";
  if (u == "PROCEDURES") return GetProcScripts(FDatabase, DDLTransaction);
  if (u == "TRIGGERS") return GetTriggerScripts(FDatabase, DDLTransaction);
  // Has to be tested before the plain PROCEDURE form below, whose keyword is contained in this
  // one. The name is cut from the original text, so unlike the other forms it keeps its case;
  // double quotes are removed.
  if (const size_t at = u.find(dependent); at != std::string::npos) {
    std::string name = Trim(t.substr(at + dependent.size()));
    name = name.substr(0, name.find(' '));
    std::erase(name, '"');
    return GetDependenciesScript(FDatabase, DDLTransaction, name);
  }
  if (u.find("PROCEDURE ") != std::string::npos) {
    const std::string name = Trim(from(u, 11));
    // The stub first frees the procedure from its dependencies, including those on itself, and
    // then the real body is put back.
    return DDLProcedureScript(FDatabase, DDLTransaction, name, true) +
           DDLProcedureScript(FDatabase, DDLTransaction, name, false);
  }
  if (u.find("TRIGGER ") != std::string::npos)
    return DDLTriggerScript(FDatabase, DDLTransaction, Trim(from(u, 9)));
  return "";
}

std::string TIBSQLScript::BuildDescribeStatement(const std::string &argument) {
  std::string s = Trim(argument);
  std::string column, table;
  // Takes one name off the front of s. FIELD and TABLE both have five characters, so one cut
  // serves for the two. "FIELD F TABLE T 'text'" leaves column F, table T and the text. The cast
  // keeps bytes above 127 inside a name, where a signed char would end it.
  auto word = [&](std::string &target) {
    s = Trim(from(s, 6));
    size_t k = 0;
    while (k < s.size() && static_cast<unsigned char>(s[k]) > 32)
      ++k;
    target = s.substr(0, k);
    s = Trim(s.substr(k));
  };
  if (startsWith(AsciiUpper(s), "FIELD")) word(column);
  if (startsWith(AsciiUpper(s), "TABLE")) word(table);
  // Without a description there is no statement, and runStatement skips the empty result.
  if (s.empty()) return "";
  // The server keeps its system tables read-only, so the description is set with COMMENT ON; the
  // names keep their exact spelling as quoted identifiers, the text its quotes doubled.
  const std::string description = doubled(DeQuoteArgument(s));
  if (!column.empty())
    return "COMMENT ON COLUMN " + QuotedSQLIdentifier(table) + "." + QuotedSQLIdentifier(column) + " IS '" +
           description + "'";
  return "COMMENT ON TABLE " + QuotedSQLIdentifier(table) + " IS '" + description + "'";
}

// Writes the whole trigger again with the wanted state and ignores the stored one. An unknown
// trigger gives an empty text, which runStatement passes over without an error.
std::string TIBSQLScript::BuildTriggerActivationScript(const std::string &triggerName, bool inactive) {
  TTriggerRow row;
  if (!readTrigger(FDatabase, DDLTransaction, triggerName, row)) return "";
  return triggerScript(row, "\r\nSET TERM ^;\r\nCREATE OR ALTER TRIGGER ", " FOR ", "\r\r",
                       " ^\r\n SET TERM ;^\r\n", inactive);
}

// ---------------------------------------------------------------------------------------------
// Gates and waits

bool TIBSQLScript::WaitForExclusiveAccess() {
  try {
    TIBDatabaseInfo info(FDatabase);
    // The first check is made at once and each later one after a second, so the wait lasts about
    // 59 seconds at most with the default sleep. A single user name means that no one else is
    // connected. A failing query counts as no access.
    for (int check = 0; check < 60; ++check) {
      if (check > 0) SleepProc(1000);
      if (info.UserNames().size() <= 1) return true;
    }
  } catch (const std::exception &) {
  }
  return false;
}

// True only if the comparison procedure exists and finds the required version not above the
// installed one. A missing transaction, a missing procedure or any failure counts as not
// fulfilled.
bool TIBSQLScript::CheckUDFVersion(const std::string &requiredVersion) {
  try {
    if (DDLTransaction == nullptr ||
        !Tqv_QryDatabaseObjects::HasProcedure(*DDLTransaction, "VESK$VERSION$COMPARE"))
      return false;
    auto q = Tqv_QryDatabaseObjects::CreateQuery(*DDLTransaction);
    q->SetSQL(
        "SELECT CASE WHEN OUT_RESULT<=0 THEN 1 ELSE 0 END OKAY FROM VESK$VERSION$COMPARE(:REQUIRED, VERS())");
    q->ParamByName("REQUIRED").SetAsString(requiredVersion);
    q->Open();
    return !q->Eof() && q->Fields(0).AsInteger() == 1;
  } catch (const std::exception &) {
    return false;
  }
}

std::string TIBSQLScript::GetNamesCharset() const {
  return FDatabase != nullptr ? FDatabase->Params.Values("lc_ctype") : std::string();
}

void TIBSQLScript::WaitMilliseconds(int64_t ms) {
  // Zero and negative values return without calling SleepProc, so they do not process messages
  // either.
  if (ms <= 0) return;
  SleepProc(ms);
}

// ---------------------------------------------------------------------------------------------
// The run

struct TIBSQLScript::TRun {
  TScriptTextList statements;
  // Starts as the component's dialect and is changed by SET SQL DIALECT. A later CREATE DATABASE
  // or CONNECT opens with it.
  int dialect = 3;
  std::string names;
  // Set by SET ECHO. ECHO lines reach OnEcho only while it is on.
  bool echo = false;
  bool output = false;      // recorded, without effect
  std::string databaseName; // of the run's last CREATE DATABASE or CONNECT
  // Not owned: it belongs to the database, the host or FOwnTransactions. The preparation
  // transaction below is the run's own.
  TIBTransaction *ddlTransaction = nullptr;
  std::unique_ptr<TIBTransaction> prepareTransaction;
  // Declared after the preparation transaction and therefore destroyed before it if the run is
  // left without release().
  std::unique_ptr<TIBSQL> main, prepare, ddl;
  // The last measured INSERT, UPDATE or DELETE whose plan and rows are still to be read.
  std::unique_ptr<TIBSQL> measured;
  // Run objects that a CREATE DATABASE or CONNECT replaced, released at the end of the run.
  std::vector<std::unique_ptr<TIBTransaction>> oldTransactions;
  std::vector<std::unique_ptr<TIBSQL>> oldStatements;
  // Tells ExecuteStatements to return at once. finishRun is skipped then, so no statistics lines
  // are added.
  bool ended = false;

  void release() {
    // Statements go before the transactions they work on, both for the current objects and for the
    // replaced ones.
    measured.reset();
    main.reset();
    prepare.reset();
    ddl.reset();
    oldStatements.clear();
    prepareTransaction.reset();
    oldTransactions.clear();
  }
};

void TIBSQLScript::fireEvent(TSQLEvent event, TSQLSubEvent subEvent, const TVariant &data) {
  if (OnISQLEvent) OnISQLEvent(event, subEvent, data, FDatabase);
}

void TIBSQLScript::resolveMeasured(TRun &run) {
  if (!run.measured) return;
  // Moved out first, so the measurement is gone from the run even if one of the queries fails, and
  // a second call does not repeat it.
  const std::unique_ptr<TIBSQL> measured = std::move(run.measured);
  FQueryStats.Plan = measured->Plan();
  FQueryStats.Rows = measured->RowsAffected();
}

// Takes ownership of prepare but not of main and ddl, which must outlive the run's statements.
// Existing run objects are set aside and not destroyed here.
void TIBSQLScript::createRunObjects(TRun &run, TIBTransaction *main, TIBTransaction *ddl,
                                    TIBTransaction *prepare) {
  if (run.main) run.oldStatements.push_back(std::move(run.main));
  if (run.prepare) run.oldStatements.push_back(std::move(run.prepare));
  if (run.ddl) run.oldStatements.push_back(std::move(run.ddl));
  if (run.prepareTransaction) run.oldTransactions.push_back(std::move(run.prepareTransaction));
  // The preparation transaction only prepares: read-only and read committed, it starts and ends
  // without writing to the database (a read-write one syncs the database on every commit).
  prepare->Params = vesk::fb::TParamList{"read", "read_committed", "rec_version"};
  run.prepareTransaction.reset(prepare);
  run.ddlTransaction = ddl;
  run.main = std::make_unique<TIBSQL>(FDatabase, main);
  run.prepare = std::make_unique<TIBSQL>(FDatabase, prepare);
  run.ddl = std::make_unique<TIBSQL>(FDatabase, ddl);
  // Parameter parsing is off to begin with. runPlainSQL turns it on for the statements that take
  // parameters.
  for (TIBSQL *s : {run.main.get(), run.prepare.get(), run.ddl.get()})
    s->ParamCheck = false;
}

// CREATE DATABASE and CONNECT point the engine at new transactions and new run objects.
void TIBSQLScript::replaceConnection(TRun &run) {
  auto make = [&] {
    auto tr = std::make_unique<TIBTransaction>();
    tr->SetDefaultDatabase(FDatabase);
    return tr;
  };
  // From here on data and DDL work in separate transactions. The preparation transaction belongs
  // to the run; the other two are kept in FOwnTransactions, because Transaction and DDLTransaction
  // still point at them when the run is over.
  auto main = make(), ddl = make(), prepare = make();
  Transaction = main.get();
  DDLTransaction = ddl.get();
  createRunObjects(run, main.get(), ddl.get(), prepare.release());
  FOwnTransactions.push_back(std::move(main));
  FOwnTransactions.push_back(std::move(ddl));
}

// Runs the script with the wait cursor shown. Only the outermost call on a thread switches it, so
// a nested script does not take it away too early.
void TIBSQLScript::ExecScript() {
  const bool outermost = busyDepth == 0;
  // The copy is kept for the whole run, so the function that switched the cursor on also switches
  // it off, even if the hook is replaced in between.
  const TWaitCursorProc cursor = outermost ? readHook(waitCursorHook) : TWaitCursorProc();
  if (cursor) cursor(true);
  ++busyDepth;
  // Restores count and cursor on every way out, including an exception from HandleError.
  struct TRestore {
    const TWaitCursorProc &cursor;
    ~TRestore() {
      --busyDepth;
      if (cursor) cursor(false);
    }
  } restore{cursor};
  pump();
  ExecuteStatements();
}

// Runs the script without wait cursor and without counting in busyDepth.
void TIBSQLScript::ExecScriptPure() {
  ExecuteStatements();
}

void TIBSQLScript::ExecuteStatements() {
  fExclusiveAccessNeeded = false;
  // -1 stands for no condition. splitInto fills these fields during this run, so they have to be
  // reset before it.
  fCheckMinScriptVersion = fCheckMaxScriptVersion = -1;
  pump();
  // A handler may assign Script while the run splits: the run keeps the lines it started with.
  std::shared_ptr<const TScriptTextList> lines = FQuery;
  fCurrentStatementIndex = 0;
  fCurrentStatement.clear();
  TRun run;
  // Every way out of the run keeps the measurements of its last statement.
  struct TResolve {
    TIBSQLScript &engine;
    TRun &run;
    ~TResolve() {
      try {
        engine.resolveMeasured(run);
      } catch (const std::exception &) {
      }
    }
  } resolve{*this, run};
  run.dialect = SQLDialect;
  run.names = GetNamesCharset();
  // The statements take about the room of the lines (a joined line gains its line break).
  run.statements.reserve(lines->bytes() + 2 * lines->size() + 64, 0);
  const bool split = splitInto(*lines, run.statements, Terminator);
  // If HandleError returns, the run goes on with the statements found before the unclosed comment.
  if (!split) HandleError(kSQLErrorCode, "", eeParse, "Unable to parse script");
  FStatements = int(run.statements.size());

  // Checked after the split, so FStatements is already known when there is no database. All
  // conditions come before the first statement; one that fails leaves the database as it was.
  if (FDatabase == nullptr) return HandleError(kSQLErrorCode, "", eeInitialization, "No Database assigned");
  if (fExclusiveAccessNeeded && !WaitForExclusiveAccess())
    return HandleError(kSQLErrorCode, "", eeExclusive, "Exclusive Access to Database needed");
  if (fCheckMinScriptVersion >= 0 && ScriptEngineVersion < fCheckMinScriptVersion)
    return HandleError(kSQLErrorCode, "", eeScriptVersion,
                       Format("Unsupported Scriptversion (Current: %d, Needed: %d or higher)!",
                              {ScriptEngineVersion, fCheckMinScriptVersion}));
  if (fCheckMaxScriptVersion >= 0 && ScriptEngineVersion > fCheckMaxScriptVersion)
    return HandleError(kSQLErrorCode, "", eeScriptVersion,
                       Format("Unsupported Scriptversion (Current: %d, Needed: %d or lower)!",
                              {ScriptEngineVersion, fCheckMaxScriptVersion}));
  if (fCheckUDFVersion != "~~" && !CheckUDFVersion(fCheckUDFVersion))
    return HandleError(kSQLErrorCode, "", eeUDFVersion,
                       Format("Unsupported UDF-Version (Needed: '%s')!", {fCheckUDFVersion}));

  // Without a connection no run objects exist. The script then has to open one by CREATE DATABASE
  // or CONNECT, otherwise runPlainSQL reports that there is none.
  if (FDatabase->Connected()) {
    try {
      auto prepare = std::make_unique<TIBTransaction>();
      prepare->SetDefaultDatabase(FDatabase);
      createRunObjects(run, Transaction, DDLTransaction, prepare.release());
    } catch (const std::exception &e) {
      return HandleError(kSQLErrorCode, "", eeInitialization, e.what());
    }
  }

  for (size_t index = 0; index < run.statements.size(); ++index) {
    fCurrentStatementIndex = int(index);
    fCurrentStatement = run.statements[index];
    // Tested for each statement, so Cancel takes effect between statements and does not interrupt
    // one. The break still leads to finishRun, unlike the return below.
    if (Canceled()) break;
    pump();
    if (OnQueryProgress) OnQueryProgress(*this);
    runStatement(run, std::string(run.statements[index]));
    if (run.ended) return;
  }
  finishRun(run);
}

void TIBSQLScript::finishRun(TRun &run) {
  try {
    // Plan and rows may still be open from the last data change, and the lines below need them.
    // After release() they could no longer be read.
    resolveMeasured(run);
    for (const std::string &line : StatisticsLines(FQueryStats))
      FStatistics.push_back(line);
    run.release();
  } catch (const std::exception &e) {
    HandleError(kSQLErrorCode, "", eeFree, e.what());
  }
}

void TIBSQLScript::runStatement(TRun &run, const std::string &statement) {
  TVariant argument;
  int statementClass = 9;
  // Classifying may parse numbers and query the server. If that fails, the run ends, whereas an
  // error in executing a statement lets it continue.
  try {
    statementClass = ClassifyStatement(statement, argument);
    if (statementClass == 16 && run.ddlTransaction != nullptr &&
        !Tqv_QryDatabaseObjects::HasTable(*run.ddlTransaction, "RECOMP$DEPENDENCIES") &&
        !Trim(argument.AsString()).empty())
      argument = TVariant("CREATE TABLE RECOMP$DEPENDENCIES (DEPKEY INTEGER);\r\n" + argument.AsString());
  } catch (const std::exception &e) {
    HandleError(kSQLErrorCode, "", eeParse, e.what());
    run.ended = true;
    return;
  }
  switch (statementClass) {
  case 0:
    runInput(argument.AsString());
    break;
  case 1:
    run.output = true;
    runPlainSQL(run, statement);
    break;
  case 3:
    run.echo = argument.AsBoolean();
    break;
  case 5:
    run.names = argument.AsString();
    break;
  case 9:
  case 18:
  case 21:
  case 22:
    runPlainSQL(run, statement);
    break;
  case 11: {
    const int dialect = int(argument.AsInt64());
    try {
      // A refused value leaves the run's dialect as it was.
      if (dialect < 1 || dialect > 3)
        throw std::invalid_argument(Format("Invalid SQL Dialect: %d", {dialect}));
      // The run's value serves later connections, the database's value the present one. The range
      // check above also keeps the index into subs valid.
      run.dialect = dialect;
      FDatabase->SQLDialect = dialect;
      static const TSQLSubEvent subs[] = {seDialect1, seDialect2, seDialect3};
      fireEvent(evntDialect, subs[dialect - 1], TVariant(dialect));
    } catch (const EISQLException &) {
      throw;
    } catch (const std::exception &e) {
      HandleError(kSQLErrorCode, std::to_string(dialect), eeInvDialect, e.what());
    }
    break;
  }
  case 12:
    AutoDDL = argument.AsBoolean();
    fireEvent(evntISQL, seAutoDDL, argument);
    break;
  case 13:
    // SET ERROR OFF makes HandleError pass errors only to the hidden handler, until it is switched
    // on again.
    fHandleErrors = argument.AsBoolean();
    break;
  case 14:
    if (run.echo && OnEcho) OnEcho(argument.AsString());
    break;
  case 15:
    // A number is the default from ClassifyStatement; text is the operand of the script and is
    // converted here.
    WaitMilliseconds(argument.Type() == vesk::fb::TVarType::Integer ? argument.AsInt64()
                                                                    : toInteger(argument.AsString()));
    break;
  case 16:
  case 17:
  case 19:
  case 20:
    // Generated scripts run at the same input depth, since no further file was opened.
    if (!Trim(argument.AsString()).empty()) runNested(splitLineList(argument.AsString()), fInputDepth);
    break;
  case 23:
  case 24:
  case 25: {
    bool available = false;
    // The flag starts as false, so without a handler that sets it the LOG directives do nothing.
    if (OnLogAvailable) OnLogAvailable(*this, available);
    if (available) {
      if (const auto logging = readHook(loggingRunHook))
        logging(*this, FDatabase, FDatabase->DefaultTransaction(), argument.AsString(), statementClass == 24);
    }
    break;
  }
  case 26:
    BreakOnError = argument.AsBoolean();
    break;
  default: // 2, 4, 6, 7, 8: recorded without effect; 10: ignored
    break;
  }
}

// Runs lines in a component of its own, on the same database. Settings that are not assigned here
// keep their defaults, among them BreakOnError and Statistics. Its Terminator starts as the
// component's, not as one set by SET TERM in the outer script.
void TIBSQLScript::runNested(TScriptTextList lines, int inputDepth) {
  base::TComponentPtr<TIBSQLScript> nested{base::NewComponent<TIBSQLScript>(this)};
  nested->Terminator = Terminator;
  nested->AutoDDL = AutoDDL;
  nested->BreakOnException = BreakOnException;
  nested->SilentExceptions = SilentExceptions;
  nested->ConfineInput = ConfineInput;
  nested->InputFolder = InputFolder;
  nested->fInputDepth = inputDepth;
  nested->FQuery = std::make_shared<const TScriptTextList>(std::move(lines));
  // Also sets the nested transactions to the default one of the database, even if the outer run
  // works with others.
  nested->SetDatabase(FDatabase);
  nested->OnDataOutput = OnDataOutput;
  nested->OnISQLEvent = OnISQLEvent;
  nested->OnISQLException = OnISQLException;
  nested->ExecScript();
}

namespace {

[[noreturn]] void inputError(const std::string &fileName, const std::string &reason) {
  throw std::runtime_error("Cannot open file \"" + fileName + "\". " + reason);
}

// Opens the file of an INPUT for reading without blocking (a FIFO or device never stalls the run).
// With a folder, the name is taken below it component by component, no link followed, no ".."
// leaving it.
platform::FileDescriptor openInputFile(const std::string &fileName, bool confine, const std::string &folder) {
  // O_NONBLOCK lets the open of a FIFO return at once; readInputFile then turns it down as not
  // regular. O_NOCTTY keeps a terminal device from becoming the controlling terminal of the
  // process.
  constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  constexpr const char *kOutside = "Only files in the folder of the update database can be read";
  if (!confine) {
    platform::FileDescriptor file(::open(fileName.c_str(), kFileFlags));
    if (!file) inputError(fileName, std::strerror(errno));
    return file;
  }
  namespace fs = std::filesystem;
  fs::path path(fileName);
  const fs::path base(folder);
  // An absolute name is accepted if it lies below the folder. It is compared with the folder as
  // written and, if that fails, with the folder's resolved path, for a folder that is reached
  // through a link. With folder /data/upd the name /data/upd/sub/a.sql becomes sub/a.sql.
  if (path.is_absolute()) {
    std::error_code ec;
    const fs::path canonicalBase = fs::weakly_canonical(base, ec);
    const fs::path normal = path.lexically_normal();
    fs::path relative = normal.lexically_relative(base.lexically_normal());
    if (relative.empty() || *relative.begin() == "..")
      relative = ec ? fs::path() : normal.lexically_relative(canonicalBase);
    path = relative;
  } else {
    // Resolves inner steps on paper: sub/../a.sql becomes a.sql. A name that leads out of the
    // folder keeps its leading "..", which the test below refuses.
    path = path.lexically_normal();
  }
  if (folder.empty() || path.empty() || *path.begin() == ".." || path == ".") inputError(fileName, kOutside);
  // The folder itself may be a link. The ban on links holds for the components below it.
  platform::FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) inputError(fileName, std::strerror(errno));
  std::vector<std::string> parts;
  for (const fs::path &part : path)
    if (!part.empty() && part != ".") parts.push_back(part.string());
  // Opens each directory relative to the one before, so every component is looked up in a
  // directory already held open. The last part is left for the file.
  for (size_t k = 0; k + 1 < parts.size(); ++k) {
    if (parts[k] == "..") inputError(fileName, kOutside);
    const int next = ::openat(dir.get(), parts[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A link met with O_NOFOLLOW shows up as ELOOP, or as ENOTDIR when O_DIRECTORY is given too,
    // so both get the same message.
    if (next < 0)
      inputError(fileName, errno == ELOOP || errno == ENOTDIR ? "Not a regular file" : std::strerror(errno));
    dir.reset(next);
  }
  platform::FileDescriptor file(::openat(dir.get(), parts.back().c_str(), kFileFlags | O_NOFOLLOW));
  if (!file) inputError(fileName, errno == ELOOP ? "Not a regular file" : std::strerror(errno));
  return file;
}

std::string readInputFile(const std::string &fileName, bool confine, const std::string &folder) {
  const platform::FileDescriptor file = openInputFile(fileName, confine, folder);
  struct stat st {};
  // Checks the opened descriptor and not the name, so the file that was checked is the one that is
  // read.
  if (::fstat(file.get(), &st) != 0) inputError(fileName, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) inputError(fileName, "Not a regular file");
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    // A read interrupted by a signal has failed without losing data and is repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("Cannot read file \"" + fileName + "\". " + std::strerror(errno));
    if (got == 0) return bytes;
    bytes.append(buffer, size_t(got));
  }
}

} // namespace

void TIBSQLScript::runInput(const std::string &fileName) {
  TScriptTextList lines;
  // The try covers only reading the file. Errors of its statements are reported by the nested run
  // itself and not as file errors.
  try {
    // Bounds a file that includes itself, directly or through others.
    if (fInputDepth >= MaxInputDepth)
      inputError(fileName, Format("INPUT files nest deeper than %d levels", {MaxInputDepth}));
    lines = splitLineList(platform::DecodeTextBytes(readInputFile(fileName, ConfineInput, InputFolder)));
  } catch (const std::exception &e) {
    // The run is not marked as ended, so the outer script goes on behind the INPUT if HandleError
    // returns.
    return HandleError(kInputErrorCode, fileName, eeFOpen, e.what());
  }
  runNested(std::move(lines), fInputDepth + 1);
}

void TIBSQLScript::startMeasure(const std::string &statement, Clock::time_point &start) {
  if (!Statistics) return;
  FDBInfo.Database = FDatabase;
  FQueryStats.StartMem = FDBInfo.CurrentMemory();
  FQueryStats.Query = statement;
  // Taken after the memory query, so that the query is not part of the measured time. Without
  // Statistics start stays unset, and the other two measuring methods do not touch it.
  start = Clock::now();
}

void TIBSQLScript::prepareMeasure(Clock::time_point &start) {
  if (!Statistics) return;
  const auto now = Clock::now();
  FQueryStats.TimePrepare = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
  // Moves the start on, so the time of execution does not include the preparation.
  start = now;
}

void TIBSQLScript::endMeasure(Clock::time_point &start) {
  if (!Statistics) return;
  // The time is taken before the server is asked for its counters, which would otherwise be
  // counted in.
  FQueryStats.TimeExecute = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  FQueryStats.EndMem = FDBInfo.CurrentMemory();
  FQueryStats.MaxMem = FDBInfo.MaxMemory();
  FQueryStats.Buffers = FDBInfo.NumBuffers();
  FQueryStats.Reads = FDBInfo.Reads();
  FQueryStats.Writes = FDBInfo.Writes();
}

// Needs a prepared statement, since the parameters are known only then. A parameter that no
// handler fills keeps its cleared value.
void TIBSQLScript::fillParams(TIBSQL &statement) {
  const int count = statement.ParamCount();
  if (count == 0) return;
  // The prepared statement describes its parameters (name and server type) itself.
  for (int k = 0; k < count; ++k) {
    TIBParam param = statement.Params(k);
    param.Clear();
    if (OnQryParam) OnQryParam(statement.SQL(), param);
    statement.Params(k).SetAsVariant(param.AsVariant());
  }
}

namespace {
// Falls back to the default transaction of the database and throws if there is none, so the result
// is never null.
TIBTransaction *transactionOf(TIBSQL &statement) {
  TIBTransaction *tr = statement.Transaction();
  if (tr == nullptr && statement.Database() != nullptr) tr = statement.Database()->DefaultTransaction();
  if (tr == nullptr) throw vesk::fb::EIBClientError("Statement has no transaction");
  return tr;
}
// Starting an active transaction would be an error, so one that is already open is simply used
// further.
void startWhenInactive(TIBTransaction *tr) {
  if (tr == nullptr) throw vesk::fb::EIBClientError("No transaction");
  if (!tr->Active()) tr->StartTransaction();
}
} // namespace

void TIBSQLScript::runPlainSQL(TRun &run, const std::string &statement) {
  const std::string u = AsciiUpper(Trim(statement));
  // splitInto consumes CHECK where it begins a line. In "COMMIT; CHECK MIN_SCRIPT_VERSION 5;" it
  // follows another statement and arrives here, where it is passed over.
  if (startsWith(u, "CHECK")) return;
  if (runDatabaseStatement(run, statement)) return;
  if (!run.main) {
    HandleError(kSQLErrorCode, statement, eeStatement, "No active connection");
    run.ended = true;
    return;
  }
  TIBSQL &main = *run.main;
  // The object is used again for each statement, so what the last one left open is closed first.
  main.Close();
  main.SetSQL(statement);
  TIBSQLTypes type = TIBSQLTypes::Unknown;
  // A statement that takes parameters (INSERT, UPDATE, DELETE, SELECT) is prepared once, by the
  // main statement object itself on the preparation transaction, and then executed on its own
  // transaction; any other statement is prepared by the preparation object to learn its type.
  // The preparation transaction is read-only and read committed, so it stays open for the run:
  // it sees what others committed as a new one would, and it holds nothing back.
  const bool prepareMain = NeedsParamCheck(statement);
  TIBSQL &prepared = prepareMain ? main : *run.prepare;
  // Remembered because preparing moves main to the preparation transaction. Both the normal path
  // and the catch have to put it back, or the statement would run in the read-only one.
  TIBTransaction *own = main.Transaction();
  const Clock::time_point prepareStart = Clock::now();
  std::chrono::milliseconds preparedIn{0};
  try {
    TIBTransaction &prepare = *run.prepareTransaction;
    if (!prepare.Active()) prepare.StartTransaction();
    if (prepareMain) {
      main.ParamCheck = true;
      main.SetTransaction(&prepare);
    } else {
      run.prepare->SetSQL(statement);
      run.prepare->ParamCheck = false;
    }
    prepared.Prepare();
    preparedIn = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - prepareStart);
    type = prepared.SQLType();
    // Closed before the transaction is changed back.
    prepared.Close();
    if (prepareMain) main.SetTransaction(own);
  } catch (const std::exception &e) {
    prepared.Close();
    if (prepareMain) main.SetTransaction(own);
    return HandleError(kSQLErrorCode, statement, eeStatement, e.what());
  }

  Clock::time_point start;
  switch (type) {
  case TIBSQLTypes::Select:
  case TIBSQLTypes::SelectForUpdate:
  case TIBSQLTypes::ExecProcedure:
    try {
      if (Dataset != nullptr) {
        // With a Dataset the rows go there and it stays open with its result. AutoCommit is
        // applied only in the branch without one.
        startWhenInactive(transactionOf(main));
        Dataset->Close();
        Dataset->SetSelectSQL(statement);
        startMeasure(statement, start);
        Dataset->Prepare();
        prepareMeasure(start);
        Dataset->Open();
        Dataset->FetchAll();
        // The values below replace any that were still waiting. Left in place, an older statement
        // would later overwrite plan and rows.
        run.measured.reset();
        FQueryStats.Plan = Dataset->QSelect().Plan();
        FQueryStats.Rows = Dataset->RecordCount();
        endMeasure(start);
      } else {
        TIBTransaction *tr = transactionOf(main);
        startWhenInactive(tr);
        main.ParamCheck = true;
        main.Prepare();
        fillParams(main);
        // Without a Dataset the statement is executed and closed without fetching its rows.
        main.ExecQuery();
        main.Close();
        if (tr->Active() && AutoCommit) tr->Commit();
      }
    } catch (const std::exception &e) {
      main.Close();
      HandleError(kSQLErrorCode, statement, eeQuery, e.what());
    }
    break;
  case TIBSQLTypes::Insert:
  case TIBSQLTypes::Update:
  case TIBSQLTypes::Delete:
    try {
      main.ParamCheck = true;
      // Data changes join the transaction of the Dataset, so both see the same uncommitted state.
      if (Dataset != nullptr) main.SetTransaction(Dataset->Transaction());
      TIBTransaction *tr = transactionOf(main);
      startWhenInactive(tr);
      startMeasure(statement, start);
      main.Prepare(); // done above on the preparation transaction
      prepareMeasure(start);
      // The preparation was done above, so the time just measured is nearly nothing and is
      // replaced by the real one.
      if (Statistics) FQueryStats.TimePrepare = preparedIn;
      fillParams(main);
      main.ExecQuery();
      if (Statistics || OnISQLEvent) {
        run.measured.reset();
        FQueryStats.Plan = main.Plan();
        FQueryStats.Rows = main.RowsAffected();
      } else {
        // Nobody asks for plan and rows now: they are read once, from the executed statement kept
        // aside, when the run ends or another statement is measured (two requests fewer per row).
        run.measured = std::move(run.main);
        run.main = std::make_unique<TIBSQL>(FDatabase, run.measured->Transaction());
        run.main->ParamCheck = false;
      }
      endMeasure(start);
      fireEvent(evntRows, seUnk, TVariant(FQueryStats.Rows));
      main.Close();
      if (tr->Active() && AutoCommit) tr->Commit();
    } catch (const std::exception &e) {
      main.Close();
      HandleError(kSQLErrorCode, statement, eeDML, e.what());
    }
    break;
  case TIBSQLTypes::DDL:
  case TIBSQLTypes::SetGenerator: {
    TIBSQL &ddl = *run.ddl;
    TIBTransaction *tr = run.ddlTransaction;
    try {
      ddl.SetSQL(main.SQL());
      startWhenInactive(tr);
      TSQLEvent event = evntUnk;
      std::string table;
      const bool tableEvent = GetTableEvent(statement, event, table);
      // The handler before the change works in its own step: with AutoDDL its work is committed
      // before the DDL is prepared. The DDL is committed next, so that the handler after it finds
      // the new table, and then that handler's work too. Each commit ends the transaction, hence
      // the repeated starts.
      if (tableEvent && OnBeforeTableEvent) OnBeforeTableEvent(event, table, FDatabase, tr);
      if (AutoDDL) tr->Commit();
      startWhenInactive(tr);
      ddl.Prepare();
      ddl.ExecQuery();
      if (AutoDDL) tr->Commit();
      startWhenInactive(tr);
      if (tableEvent && OnAfterTableEvent) OnAfterTableEvent(event, table, FDatabase, tr);
      if (AutoDDL) tr->Commit();
      TSQLSubEvent sub = seUnk;
      ClassifyDDL(statement, event, sub);
      // The data is the database created or connected in this run, and an empty text if there was
      // none.
      fireEvent(event, sub, TVariant(run.databaseName));
      ddl.Close();
    } catch (const std::exception &e) {
      ddl.Close();
      try {
        // Rolled back only with AutoDDL; otherwise the transaction may hold earlier work that is
        // left to the script. An error of the rollback is dropped so that the original one gets
        // reported.
        if (AutoDDL && tr != nullptr && tr->Active()) tr->Rollback();
      } catch (const std::exception &) {
      }
      HandleError(kSQLErrorCode, statement, eeDDL, e.what());
    }
    break;
  }
  case TIBSQLTypes::Commit:
    try {
      TIBTransaction *tr = transactionOf(main);
      if (tr->Active()) tr->Commit();
      // If both are the same transaction, the commit above has already made it inactive and this
      // one is skipped.
      if (run.ddlTransaction != nullptr && run.ddlTransaction->Active()) run.ddlTransaction->Commit();
      fireEvent(evntTransaction, seUnk, TVariant(false));
    } catch (const std::exception &e) {
      HandleError(kSQLErrorCode, statement, eeCommit, e.what());
    }
    break;
  case TIBSQLTypes::Rollback:
    try {
      // Goes back to the transaction the data changes used when a Dataset is assigned.
      if (Dataset != nullptr) main.SetTransaction(Dataset->Transaction());
      TIBTransaction *tr = transactionOf(main);
      if (tr->Active()) tr->Rollback();
      if (run.ddlTransaction != nullptr && run.ddlTransaction->Active()) run.ddlTransaction->Rollback();
      fireEvent(evntTransaction, seUnk, TVariant(false));
    } catch (const std::exception &e) {
      HandleError(kSQLErrorCode, statement, eeRollback, e.what());
    }
    break;
  default:
    break;
  }
}

// Handles the statements that make or drop the connection itself, which cannot go through the
// run's statement objects. True means that the statement is dealt with, even if it failed;
// run.ended then tells whether the run is over.
bool TIBSQLScript::runDatabaseStatement(TRun &run, const std::string &statement) {
  const std::string u = AsciiUpper(Trim(statement));
  const bool create = startsWith(u, "CREATE DATABASE") || startsWith(u, "CREATE SCHEMA");
  const bool connect = startsWith(u, "CONNECT");
  const bool drop = startsWith(u, "DROP DATABASE");
  if (create || connect || drop) resolveMeasured(run); // before the connection goes
  if (drop) {
    FDatabase->DropDatabase(); // its failure leaves the run
    fireEvent(evntDrop, seDatabase, TVariant(FDatabase->DatabaseName));
    return true;
  }
  if (!create && !connect) return false;
  std::string name, params;
  std::vector<std::string> lines;
  if (create ? !ParseCreateDatabase(statement, name, params) : !ParseConnect(statement, name, lines)) {
    HandleError(kSQLErrorCode, "", eeParse,
                create ? "An error occured parsing CREATE statement."
                       : "An error occured parsing CONNECT statement.");
    run.ended = true;
    return true;
  }
  if (FDatabase->Connected()) {
    // An open transaction would be lost with the connection, so neither CREATE DATABASE nor
    // CONNECT goes ahead while there is one.
    if (Transaction != nullptr && Transaction->Active()) {
      HandleError(kSQLErrorCode, name, eeConnect, std::string(kConnectedMessage) + kOpenTransactionHint);
      run.ended = true;
      return true;
    }
    // CONNECT on an open connection is an error that also closes it and ends the run. CREATE
    // DATABASE closes the old connection and carries on.
    if (connect) {
      HandleError(kSQLErrorCode, name, eeConnect, kConnectedMessage);
      FDatabase->Close();
      run.ended = true;
      return true;
    }
    FDatabase->Close();
  }
  // The list comes by value because the character set is appended to it. The old parameters are
  // cleared first, so nothing of the earlier connection remains. A character set of NONE is not
  // passed on.
  auto withNamesAndDialect = [&](std::vector<std::string> parameterLines) {
    if (!run.names.empty() && AsciiUpper(run.names) != "NONE")
      parameterLines.push_back("lc_ctype=" + run.names);
    FDatabase->Params.Clear();
    for (const std::string &line : parameterLines)
      FDatabase->Params.Add(line);
    FDatabase->Params.Add(Format("isc_dpb_sql_dialect=%d", {run.dialect}));
  };
  try {
    FDatabase->DatabaseName = name;
    FDatabase->SQLDialect = run.dialect;
    FDatabase->LoginPrompt = false;
    if (create) {
      FDatabase->CreateDatabaseFromStatement(params);
      replaceConnection(run);
      // The new database is closed and opened again with the parameters taken from the statement,
      // together with the character set and dialect of the run.
      FDatabase->Close();
      std::vector<std::string> dpb;
      ParamsToDPB(params, dpb);
      withNamesAndDialect(dpb);
      FDatabase->Open();
      run.databaseName = name;
      fireEvent(evntCreate, seDatabase, TVariant(name));
    } else {
      withNamesAndDialect(lines);
      FDatabase->Open();
      replaceConnection(run);
      run.databaseName = name;
      fireEvent(evntConnect, seDatabase, TVariant(name));
    }
  } catch (const EISQLException &) {
    throw;
  } catch (const std::exception &e) {
    HandleError(kSQLErrorCode, name, create ? eeCreate : eeConnect, e.what());
    run.ended = true;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Plan check

void TIBSQLScript::PrepareScript() {
  try {
    std::vector<std::string> statements;
    TVectorStatements out{statements};
    const std::shared_ptr<const TScriptTextList> lines = FQuery;
    if (!splitInto(*lines, out, Terminator)) {
      HandleError(kSQLErrorCode, "", eeParse, "Unable to parse script");
      // Unlike a run, the check does not go on with the statements found before the unclosed
      // comment.
      return;
    }
    TIBTransaction tr;
    tr.SetDefaultDatabase(FDatabase);
    TIBSQL q(FDatabase, &tr);
    for (const std::string &statement : statements) {
      try {
        q.SetSQL(statement);
        // Each statement has a transaction of its own, ended in the catch as well, so that the
        // next one can start again after an error.
        tr.StartTransaction();
        q.Prepare();
        if (OnDataOutput) {
          OnDataOutput(Format("Statement: %s", {statement}));
          const std::string plan = q.Plan();
          OnDataOutput(plan.empty() ? "Not Available" : plan);
        }
        tr.Commit();
        q.Close();
      } catch (const EISQLException &) {
        throw;
      } catch (const std::exception &e) {
        HandleError(kSQLErrorCode, statement, eeStatement, e.what());
        if (tr.Active()) tr.Commit();
        q.Close();
      }
    }
  } catch (const EISQLException &e) {
    if (OnISQLException) OnISQLException(e.ExceptionCode(), e.ErrorCode(), e.ExceptionData(), e.what());
  }
}

} // namespace vesk::firebird
