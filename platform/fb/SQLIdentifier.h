#pragma once
// How a name stands in a statement as an identifier. A quoted identifier keeps its exact spelling
// and can hold any text (a double quote doubled), so no name can change what the statement does.
// Only ASCII letters count as letters, whatever the locale of the process. Pure; any thread.

#include <string>

namespace vesk::fb {

// The name always quoted: exactly as stored in the metadata, case kept.
std::string QuotedSQLIdentifier(const std::string &name);

// A name as the program writes it: a plain name (letters, digits, '_' and '$', not starting with a
// digit) stays as it is, so the parser applies its case rules as before; any other text is quoted.
std::string SQLIdentifier(const std::string &name);

// True for a name as stored in the metadata that means itself without quotes: an upper-case letter
// first, then upper-case letters, digits, '_' and '$'. (A reserved word still needs quotes.)
bool IsPlainStoredName(const std::string &name);

// A stored name as it stands in a statement: plain when IsPlainStoredName, quoted otherwise.
std::string StoredNameIdentifier(const std::string &name);

} // namespace vesk::fb
