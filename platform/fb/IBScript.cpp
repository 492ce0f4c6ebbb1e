/*
 * Splits an SQL script into statements and sends them one after another to a Firebird database.
 * ExecuteScript hands the whole text to Split before it runs anything, then sends the resulting
 * statements through a single TIBSQL. Both ask SetTermArgument whether a statement is SET TERM,
 * one to switch terminators, the other to keep it from the server. A parse fault travels beside
 * the statement list and is reported only after that list has run.
 */
#include "platform/fb/IBScript.h"

#include "platform/TextEncoding.h"
#include "platform/fb/IBDatabase.h"
#include "platform/fb/IBError.h"
#include "platform/fb/IBSQL.h"

#include <cctype>

namespace vesk::fb {

namespace {

bool isBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// Line ends (CR LF, CR or LF) in s[from, to).
int countLineEnds(const std::string &s, size_t from, size_t to) {
  int lines = 0;
  for (size_t i = from; i < to; ++i) {
    if (s[i] == '\r') {
      ++lines;
      if (i + 1 < to && s[i + 1] == '\n') ++i;
    } else if (s[i] == '\n') {
      ++lines;
    }
  }
  return lines;
}

// The word must be passed in upper case, since only the script's characters are folded. The blank
// or end of text required after it keeps SETTING from passing as SET.
bool startsWithWord(const std::string &s, size_t pos, const char *word) {
  size_t k = 0;
  for (; word[k] != 0; ++k) {
    if (pos + k >= s.size() || std::toupper(static_cast<unsigned char>(s[pos + k])) != word[k]) return false;
  }
  return pos + k >= s.size() || isBlank(s[pos + k]);
}

} // namespace

// Three results: an empty string for any other statement, the new terminator for SET TERM, and a
// single NUL character for SET TERM with nothing after it. "SET TERM ^ ;" split at ";" arrives as
// "SET TERM ^" and gives "^".
std::string TIBScript::SetTermArgument(const std::string &statement) {
  size_t i = 0;
  while (i < statement.size() && isBlank(statement[i]))
    ++i;
  if (!startsWithWord(statement, i, "SET")) return {};
  i += 3;
  while (i < statement.size() && isBlank(statement[i]))
    ++i;
  if (!startsWithWord(statement, i, "TERM")) return {};
  i += 4;
  while (i < statement.size() && isBlank(statement[i]))
    ++i;
  size_t end = i;
  while (end < statement.size() && !isBlank(statement[end]))
    ++end;
  return end > i ? statement.substr(i, end - i) : std::string(1, '\0');
}

std::vector<TIBScript::TStatement> TIBScript::Split(const std::string &script, const std::string &terminator,
                                                    std::string &error, int &errorLine) {
  std::vector<TStatement> out;
  error.clear();
  errorLine = 0;
  std::string term = terminator.empty() ? std::string(";") : terminator;
  size_t start = 0, i = 0;
  const size_t n = script.size();
  auto fail = [&](const std::string &text) {
    error = text;
    // The line reported is that of the broken statement's first character, not of the quote or
    // comment left open.
    size_t first = start;
    while (first < n && isBlank(script[first]))
      ++first;
    errorLine = countLineEnds(script, 0, first);
  };
  while (i < n) {
    const char c = script[i];
    if (script.compare(i, term.size(), term) == 0) {
      // In "a;", CR LF, "b;" the second statement's range starts at offset 2, its first character
      // stands at 4, and the one line end before that gives LineIndex 1.
      size_t first = start;
      while (first < i && isBlank(script[first]))
        ++first;
      TStatement st{platform::Trim(std::string_view(script).substr(start, i - start)),
                    countLineEnds(script, 0, first)};
      i += term.size();
      start = i;
      if (st.SQL.empty()) continue;
      const std::string next = SetTermArgument(st.SQL);
      if (next == std::string(1, '\0')) {
        fail("SET TERM without a new terminator");
        return out;
      }
      if (!next.empty()) term = next;
      out.push_back(std::move(st));
    } else if (c == '\'' || c == '"') {
      size_t j = i + 1;
      for (;;) {
        j = script.find(c, j);
        if (j == std::string::npos) {
          fail("Unterminated string literal or quoted name");
          return out;
        }
        // A doubled quote is an escaped one: in 'it''s' the search steps over the pair and goes on
        // to the last quote.
        if (j + 1 < n && script[j + 1] == c) {
          j += 2;
          continue;
        }
        break;
      }
      i = j + 1;
    } else if (script.compare(i, 2, "/*") == 0) {
      const size_t j = script.find("*/", i + 2);
      if (j == std::string::npos) {
        fail("Unterminated comment");
        return out;
      }
      i = j + 2;
    } else if (script.compare(i, 2, "--") == 0) {
      while (i < n && script[i] != '\r' && script[i] != '\n')
        ++i;
    } else {
      ++i;
    }
  }
  std::string rest = platform::Trim(std::string_view(script).substr(start));
  if (!rest.empty()) {
    size_t first = start;
    while (first < n && isBlank(script[first]))
      ++first;
    // A SET TERM left at the end is dropped, as no text follows that a new terminator could split.
    if (SetTermArgument(rest).empty()) out.push_back({std::move(rest), countLineEnds(script, 0, first)});
  }
  return out;
}

bool TIBScript::ExecuteScript() {
  if (!Database) throw EIBClientError("TIBScript: no database");
  if (!Transaction) throw EIBClientError("TIBScript: no transaction");
  std::string parseError;
  int parseLine = 0;
  const std::vector<TStatement> statements = Split(Script, Terminator, parseError, parseLine);
  TIBSQL sql(Database, Transaction);
  sql.ParamCheck = false;
  for (const TStatement &st : statements) {
    if (OnParse) OnParse(*this, st.SQL);
    if (!SetTermArgument(st.SQL).empty()) continue;
    try {
      // Tested for each statement, since a handler or an earlier statement may have left the
      // transaction inactive. Inside the try, so a start that fails with an EIBError reaches
      // OnExecuteError too.
      if (!Transaction->Active()) Transaction->StartTransaction();
      sql.SetSQL(st.SQL);
      sql.ExecQuery();
      sql.Close();
    } catch (const EIBError &e) {
      sql.FreeHandle();
      bool ignore = true;
      if (OnExecuteError) OnExecuteError(*this, e.what(), st.SQL, st.LineIndex, ignore);
      if (!ignore) return false;
    }
  }
  if (!parseError.empty()) {
    if (OnParseError) OnParseError(*this, parseError, Script, parseLine);
    return false;
  }
  return true;
}

} // namespace vesk::fb
