#pragma once
// TIBScript: runs a script of SQL statements on one database and transaction (the stand-in for
// IBX's TIBScript), for generated scripts such as the change-logging triggers.
//
// Statements end with the terminator (";" at first) where it stands outside string literals,
// quoted names and comments; "SET TERM <new> <old>" (ended by the current terminator) changes it
// and is not sent to the server. Each statement is sent exactly as it stands between two
// terminators, only without leading and trailing blanks and line ends, so CR-only line ends and
// every blank inside reach the server unchanged (stored trigger sources keep them). Text after the
// last terminator is one more statement. Statements run with parameter checking off, on
// Transaction (started when inactive), never committed here.
//
// Events: OnParse before each statement, SET TERM included; OnParseError for a script that cannot
// be split (an unterminated literal or comment, a SET TERM without a terminator), once the
// statements before the fault have run; OnExecuteError for a statement the server refused, with Ignore preset
// to true: the run goes on unless the handler clears it. LineIndex counts from 0 the line ends (CR LF, CR or
// LF) before the statement's first character. The caller's thread; raises EIBClientError without a
// database or transaction, and whatever an event handler raises.

#include <functional>
#include <string>
#include <vector>

namespace vesk::fb {

class TIBDatabase;
class TIBTransaction;
class TIBScript;

using TIBScriptParseEvent = std::function<void(TIBScript &Sender, const std::string &SQLText)>;
using TIBScriptParseErrorEvent = std::function<void(TIBScript &Sender, const std::string &Error,
                                                    const std::string &SQLText, int LineIndex)>;
using TIBScriptExecuteErrorEvent = std::function<void(
    TIBScript &Sender, const std::string &Error, const std::string &SQLText, int LineIndex, bool &Ignore)>;

class TIBScript {
public:
  TIBScript() = default;
  TIBScript(const TIBScript &) = delete;
  TIBScript &operator=(const TIBScript &) = delete;

  TIBDatabase *Database = nullptr;
  TIBTransaction *Transaction = nullptr;
  std::string Terminator = ";"; // the terminator each run starts with
  std::string Script;

  TIBScriptParseEvent OnParse;
  TIBScriptParseErrorEvent OnParseError;
  TIBScriptExecuteErrorEvent OnExecuteError;

  // Runs Script; false when a parse error or a handler that cleared Ignore stopped it.
  bool ExecuteScript();

  // One statement of a script: its text and the line it starts on.
  struct TStatement {
    std::string SQL;
    int LineIndex = 0;
  };
  // Splits a script as ExecuteScript does (SET TERM statements included); on a parse error returns
  // the statements before it and sets error.
  static std::vector<TStatement> Split(const std::string &script, const std::string &terminator,
                                       std::string &error, int &errorLine);
  // The new terminator of a "SET TERM" statement; empty when the statement is none.
  static std::string SetTermArgument(const std::string &statement);
};

} // namespace vesk::fb
