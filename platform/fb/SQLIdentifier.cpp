/*
 * Decides by ASCII character tests whether a name can stand bare in a statement, and otherwise
 * wraps it in double quotes.
 */
#include "platform/fb/SQLIdentifier.h"

#include <algorithm>

namespace vesk::fb {

namespace {

bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool isLower(char c) {
  return c >= 'a' && c <= 'z';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

} // namespace

// The name a"b comes out as "a""b"; an empty name gives just the two quotes.
std::string QuotedSQLIdentifier(const std::string &name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// So item_1 stays bare, while 1A, an empty name or one with a blank is quoted.
std::string SQLIdentifier(const std::string &name) {
  const bool plain = !name.empty() && !isDigit(name[0]) && std::all_of(name.begin(), name.end(), [](char c) {
    return isUpper(c) || isLower(c) || isDigit(c) || c == '_' || c == '$';
  });
  return plain ? name : QuotedSQLIdentifier(name);
}

// Lower case fails because the server folds unquoted names to upper case: Item would then mean
// ITEM.
bool IsPlainStoredName(const std::string &name) {
  return !name.empty() && isUpper(name[0]) && std::all_of(name.begin(), name.end(), [](char c) {
    return isUpper(c) || isDigit(c) || c == '_' || c == '$';
  });
}

std::string StoredNameIdentifier(const std::string &name) {
  return IsPlainStoredName(name) ? name : QuotedSQLIdentifier(name);
}

} // namespace vesk::fb
