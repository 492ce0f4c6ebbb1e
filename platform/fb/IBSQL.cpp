/*
 * Prepares and executes one SQL statement through the Firebird object interface and converts
 * values between TVariant and the server's message buffers. Parameter names in the text are first
 * turned into question marks; Prepare then asks the server for types, bindInput builds the input
 * message, ExecQuery runs the statement, and readRow fills fields_ from outBuffer_. Statement,
 * metadata and cursor are owned references that FreeHandle gives back. The object registers itself
 * in the statements_ sets of its database and transaction, so each change of either must keep
 * those sets in step.
 */
#include "platform/fb/IBSQL.h"

#include "platform/TextEncoding.h"
#include "platform/fb/FbApi.h"
#include "platform/fb/IBDatabase.h"

#include <ibase.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace vesk::fb {

using namespace Firebird;
using detail::guarded;
using detail::Status;

namespace {

// A date value of 0 is 30 December 1899, which is ISC day 15018; 1 January 1900 is 2 here and
// 15020 there.
constexpr int kDelphiToIscDays = 15018; // ISC dates count from 17 November 1858
// ISC time counts ten-thousandths of a second: 86400 * 10000 units make a day, so noon is
// 432000000.
constexpr double kIscTimeUnitsPerDay = 864000000.0;

// Bytes with the high bit set count as identifier characters, so a multi-byte UTF-8 letter is not
// split. The cast matters because isalnum is undefined for negative values.
bool isIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || (c & 0x80);
}

// Skips blanks and comments from position i.
size_t skipBlanks(const std::string &s, size_t i) {
  // Loops because blanks and comments may alternate. An unterminated comment swallows the rest,
  // and the result is then s.size().
  for (;;) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
      ++i;
    if (s.compare(i, 2, "--") == 0) {
      i = s.find('\n', i);
      if (i == std::string::npos) return s.size();
    } else if (s.compare(i, 2, "/*") == 0) {
      i = s.find("*/", i + 2);
      if (i == std::string::npos) return s.size();
      i += 2;
    } else {
      return i;
    }
  }
}

std::string firstWords(const std::string &s, int count) {
  std::string out;
  size_t i = 0;
  for (int w = 0; w < count; ++w) {
    i = skipBlanks(s, i);
    size_t start = i;
    while (i < s.size() && isIdentChar(s[i]))
      ++i;
    if (start == i) break;
    if (!out.empty()) out += ' ';
    out += platform::AsciiUpper(s.substr(start, i - start));
  }
  return out;
}

// Statements that cannot take parameters but use ":name" for their own variables.
bool keepsColons(const std::string &sql) {
  // Two words are needed to tell EXECUTE BLOCK from EXECUTE PROCEDURE, whose ":name" marks are
  // still parameters. With a single word find returns npos and substr takes it whole.
  const std::string w = firstWords(sql, 2);
  const std::string first = w.substr(0, w.find(' '));
  return first == "CREATE" || first == "ALTER" || first == "RECREATE" || first == "DROP" ||
         w == "EXECUTE BLOCK";
}

// The lowest bit of an SQL type code only says that the column may be null: 453 is a nullable
// SQL_TEXT (452). Clearing it lets the switches compare with the plain constants.
unsigned baseType(unsigned t) {
  return t & ~1u;
}

// Zero or negative n gives 1. The result fits in 64 bits up to n = 18.
int64_t pow10(int n) {
  int64_t v = 1;
  while (n-- > 0)
    v *= 10;
  return v;
}

} // namespace

// ---------------------------------------------------------------------------------------------

bool IsQLiteralStart(std::string_view text, size_t i) {
  // Needs i inside the text. A q that ends a longer identifier does not open a literal, and the
  // size test guarantees that the delimiter at i + 2 can be read.
  return (text[i] == 'q' || text[i] == 'Q') && i + 2 < text.size() && text[i + 1] == '\'' &&
         (i == 0 || !isIdentChar(text[i - 1]));
}

// Brackets close with their counterpart, while another delimiter closes with itself, as in
// q'!it's!'.
char QLiteralCloser(char open) {
  switch (open) {
  case '(':
    return ')';
  case '[':
    return ']';
  case '{':
    return '}';
  case '<':
    return '>';
  default:
    return open;
  }
}

// Copies the text with each parameter replaced by a question mark and records one name per mark in
// names. "A = :id and B = ? and C = :"Id"" becomes "A = ? and B = ? and C = ?" with the names ID,
// empty and Id. Literals, quoted identifiers and comments are copied untouched, so a colon inside
// them is never taken for a parameter.
std::string TIBSQL::PreprocessSQL(const std::string &sql, std::vector<std::string> &names) {
  names.clear();
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // String literal or quoted identifier; a doubled quote stays inside.
      size_t j = i + 1;
      // Leaves j just past the closing quote, or at the end of the text if there is none. In
      // 'it''s' the doubled quote is stepped over as a pair.
      for (;;) {
        j = sql.find(c, j);
        if (j == std::string::npos) {
          j = n;
          break;
        }
        if (j + 1 < n && sql[j + 1] == c) {
          j += 2;
          continue;
        }
        ++j;
        break;
      }
      out.append(sql, i, j - i);
      i = j;
    } else if (IsQLiteralStart(sql, i)) {
      const char close = QLiteralCloser(sql[i + 2]);
      size_t j = i + 3;
      // A lone quote does not end this literal; the closing delimiter must stand directly before
      // it. Without an end j stops at n - 1, and the min below keeps j + 2 from passing n.
      while (j + 1 < n && !(sql[j] == close && sql[j + 1] == '\''))
        ++j;
      j = std::min(n, j + 2);
      out.append(sql, i, j - i);
      i = j;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      size_t j = sql.find('\n', i);
      j = j == std::string::npos ? n : j;
      out.append(sql, i, j - i);
      i = j;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t j = sql.find("*/", i + 2);
      j = j == std::string::npos ? n : j + 2;
      out.append(sql, i, j - i);
      i = j;
    } else if (c == ':' && i + 1 < n && (isIdentChar(sql[i + 1]) || sql[i + 1] == '"')) {
      std::string name;
      size_t j = i + 1;
      // A quoted name keeps its case and an unquoted one is upper-cased, as SQL treats
      // identifiers, so :id and :ID are one parameter but :"id" is another.
      if (sql[j] == '"') {
        const size_t e = sql.find('"', j + 1);
        if (e == std::string::npos) throw EIBClientError("Unterminated parameter name in SQL");
        name = sql.substr(j + 1, e - j - 1);
        j = e + 1;
      } else {
        while (j < n && isIdentChar(sql[j]))
          ++j;
        name = platform::AsciiUpper(sql.substr(i + 1, j - i - 1));
      }
      names.push_back(name);
      out += '?';
      i = j;
    } else if (c == '?') {
      // An empty name marks a positional parameter, which ProcessedSQL never merges with another.
      names.emplace_back();
      out += '?';
      ++i;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Goes through the setters so that the new object is also entered in both statements_ sets.
TIBSQL::TIBSQL(TIBDatabase *database, TIBTransaction *transaction) {
  SetDatabase(database);
  SetTransaction(transaction);
}

TIBSQL::~TIBSQL() {
  // The server handles go first, while database_ is still set; then both sets forget this object
  // so that neither keeps a pointer to it.
  FreeHandle();
  if (database_) database_->statements_.erase(this);
  if (transaction_) transaction_->statements_.erase(this);
}

void TIBSQL::SetDatabase(TIBDatabase *database) {
  if (database == database_) return;
  // Must run before database_ changes, because FreeHandle compares preparedOn_ with database_ to
  // decide which registration to drop.
  FreeHandle();
  if (database_) database_->statements_.erase(this);
  database_ = database;
  if (database_) database_->statements_.insert(this);
}

void TIBSQL::SetTransaction(TIBTransaction *transaction) {
  if (transaction == transaction_) return;
  // Only the cursor depends on the transaction; the prepared statement belongs to the connection
  // and is kept.
  Close();
  if (transaction_) transaction_->statements_.erase(this);
  transaction_ = transaction;
  if (transaction_) transaction_->statements_.insert(this);
}

// Unlike SetTransaction, this leaves the transaction's statements_ set alone and only clears this
// side of the link.
void TIBSQL::detachFromTransaction() {
  Close();
  transaction_ = nullptr;
}

// The statement's own database wins; otherwise the default database of its transaction is used.
// effectiveTransaction falls back the opposite way, so setting one of the two can be enough.
TIBDatabase *TIBSQL::effectiveDatabase() const {
  if (database_) return database_;
  if (transaction_ && transaction_->DefaultDatabase()) return transaction_->DefaultDatabase();
  throw EIBClientError("Statement has no database");
}

TIBTransaction *TIBSQL::effectiveTransaction() const {
  if (transaction_) return transaction_;
  if (database_ && database_->DefaultTransaction()) return database_->DefaultTransaction();
  throw EIBClientError("Statement has no transaction");
}

void TIBSQL::SetSQL(const std::string &sql) {
  // Setting the same text again keeps the prepared statement and the parameter values. Another
  // text drops both.
  if (sql == sql_ && processedValid_) return;
  FreeHandle();
  sql_ = sql;
  processedValid_ = false;
  params_.clear();
  slotParam_.clear();
  paramSlots_.clear();
}

// Rewrites the text once and caches it until SetSQL. It also links slots to parameters: ":a, :b,
// :a" gives three slots, two entries in params_ and slotParam_ = 0, 1, 0, so one value set for A
// is sent twice. No connection is needed.
const std::string &TIBSQL::ProcessedSQL() {
  if (!processedValid_) {
    if (ParamCheck && !keepsColons(sql_)) {
      processed_ = PreprocessSQL(sql_, paramSlots_);
    } else {
      processed_ = sql_;
      paramSlots_.clear();
    }
    // Distinct parameters: a named one once, every positional one on its own.
    std::vector<TIBParam> params;
    slotParam_.clear();
    for (const std::string &name : paramSlots_) {
      int index = -1;
      if (!name.empty())
        for (size_t k = 0; k < params.size(); ++k)
          if (params[k].name_ == name) index = int(k);
      if (index < 0) {
        TIBParam p;
        p.name_ = name;
        // Values set before the text was prepared are kept under their names.
        for (const auto &old : params_)
          if (!name.empty() && old.name_ == name) p.value_ = old.value_;
        params.push_back(p);
        index = int(params.size() - 1);
      }
      slotParam_.push_back(index);
    }
    params_ = std::move(params);
    processedValid_ = true;
  }
  return processed_;
}

void TIBSQL::releaseCursor() {
  if (cursor_) {
    IResultSet *c = cursor_;
    // Cleared before the call, so a failing close cannot leave a stale pointer. A successful close
    // also gives up the reference; after a failure release must do it. The error is swallowed,
    // which lets the destructor use this path.
    cursor_ = nullptr;
    try {
      Status st;
      c->close(&st);
    } catch (const FbException &) {
      c->release();
    }
  }
  cursorTransaction_ = nullptr;
}

void TIBSQL::Close() {
  releaseCursor();
  eof_ = true;
}

void TIBSQL::FreeHandle() {
  // The cursor has to go before the statement it was opened from.
  releaseCursor();
  eof_ = true;
  if (outMeta_) outMeta_->release();
  if (inMeta_) inMeta_->release();
  outMeta_ = inMeta_ = nullptr;
  if (statement_) {
    IStatement *s = statement_;
    statement_ = nullptr;
    try {
      Status st;
      s->free(&st);
    } catch (const FbException &) {
      s->release();
    }
  }
  // When the statement was prepared on database_ itself, the entry belongs to SetDatabase and must
  // stay. Only the extra entry made by Prepare for a database reached through the transaction is
  // removed.
  if (preparedOn_ && preparedOn_ != database_) preparedOn_->statements_.erase(this);
  preparedOn_ = nullptr;
}

// Does nothing when a statement handle exists, so callers may call it freely. Otherwise it needs a
// connected database and a transaction, since the server prepares within one.
void TIBSQL::Prepare() {
  if (statement_) return;
  TIBDatabase *db = effectiveDatabase();
  if (!db->Connected()) throw EIBClientError("Database not connected");
  TIBTransaction *tr = effectiveTransaction();
  tr->EnsureActive();
  // The server reads the statement text in the connection's character set, while it is held here
  // as UTF-8.
  const std::string text = detail::fromUtf8(ProcessedSQL(), db->CharSet());
  guarded([&] {
    Status st;
    statement_ = db->Handle()->prepare(&st, tr->Handle(), unsigned(text.size()), text.c_str(),
                                       unsigned(db->SQLDialect), IStatement::PREPARE_PREFETCH_METADATA);
    type_ = statement_->getType(&st);
    inMeta_ = statement_->getInputMetadata(&st);
    outMeta_ = statement_->getOutputMetadata(&st);
  });
  // The database may come from the transaction, so the one actually used is remembered and told
  // about this statement. Later calls convert text and open blobs through preparedOn_.
  preparedOn_ = db;
  db->statements_.insert(this);
  // Server parameters that the text does not name (colons kept) are positional.
  const unsigned count = guarded([&] {
    Status st;
    return inMeta_->getCount(&st);
  });
  // With ParamCheck off, "values (?, ?)" arrives with no slots while the server counts 2; two
  // unnamed parameters and slotParam_ = 0, 1 are made. Values held before that are discarded.
  if (count != slotParam_.size()) {
    params_.assign(count, TIBParam());
    slotParam_.clear();
    for (unsigned k = 0; k < count; ++k)
      slotParam_.push_back(int(k));
  }
  guarded([&] {
    Status st;
    for (unsigned k = 0; k < count; ++k) {
      // Slots that share a name write to the same parameter, so the type of the last such slot
      // remains.
      TIBParam &p = params_[slotParam_[k]];
      p.type_ = {baseType(inMeta_->getType(&st, k)), inMeta_->getScale(&st, k), inMeta_->getSubType(&st, k),
                 inMeta_->getCharSet(&st, k), inMeta_->getLength(&st, k)};
    }
  });
  describeOutput();
}

// Bytes per character of the character sets whose text is asked for as UTF-8.
static unsigned bytesPerChar(unsigned cs) {
  switch (cs) {
  case detail::CS_UNICODE_FSS:
    return 3;
  case detail::CS_UTF8:
    return 4;
  // For other sets one byte per character is assumed. If a character takes more, the character
  // count comes out too high and the buffer only gets larger.
  default:
    return 1;
  }
}

// Replaces the server's output metadata with a version that asks for UTF-8, then builds fields_
// and sizes outBuffer_ from that version. Fetching must use the same metadata, or the offsets
// would not match the buffer.
void TIBSQL::describeOutput() {
  fields_.clear();
  guarded([&] {
    Status st;
    // Text columns with a character set are delivered as UTF-8 by the server, so no text is lost
    // to the connection character set; NONE and OCTETS keep their bytes.
    {
      IMetadataBuilder *builder = outMeta_->getBuilder(&st);
      try {
        const unsigned count = outMeta_->getCount(&st);
        for (unsigned k = 0; k < count; ++k) {
          const unsigned type = baseType(outMeta_->getType(&st, k));
          const unsigned cs = outMeta_->getCharSet(&st, k);
          if ((type == SQL_TEXT || type == SQL_VARYING) && cs != detail::CS_NONE && cs != detail::CS_OCTETS &&
              cs != detail::CS_UTF8) {
            // Lengths are in bytes, so they must grow with the new character set: 20 bytes in a
            // single-byte set are 20 characters and get 80 bytes, and 30 bytes of UNICODE_FSS are
            // 10 characters and get 40. The result is held between 1 and 32765.
            const unsigned chars = outMeta_->getLength(&st, k) / bytesPerChar(cs);
            builder->setCharSet(&st, k, detail::CS_UTF8);
            builder->setLength(&st, k, std::min(32765u, std::max(1u, chars * 4)));
          } else if (type == SQL_BLOB && !RawBlobs && outMeta_->getSubType(&st, k) == 1 &&
                     cs != detail::CS_NONE && cs != detail::CS_OCTETS) {
            builder->setCharSet(&st, k, detail::CS_UTF8);
          }
        }
        IMessageMetadata *coerced = builder->getMetadata(&st);
        // The old metadata is released only after its replacement exists, so an exception above
        // leaves outMeta_ valid for FreeHandle.
        outMeta_->release();
        outMeta_ = coerced;
      } catch (...) {
        builder->release();
        throw;
      }
      builder->release();
    }
    const unsigned count = outMeta_->getCount(&st);
    const unsigned charSet = preparedOn_->CharSet();
    for (unsigned k = 0; k < count; ++k) {
      TIBField f;
      const char *alias = outMeta_->getAlias(&st, k);
      // A column without an alias is named by its position counted from 1, so the first becomes
      // F_1.
      f.name_ = alias && *alias ? detail::toUtf8(alias, charSet) : "F_" + std::to_string(k + 1);
      // Type and length are read from the coerced metadata; readRow relies on this length for CHAR
      // columns.
      f.type_ = {baseType(outMeta_->getType(&st, k)), outMeta_->getScale(&st, k),
                 outMeta_->getSubType(&st, k), outMeta_->getCharSet(&st, k), outMeta_->getLength(&st, k)};
      fields_.push_back(f);
    }
    outBuffer_.assign(outMeta_->getMessageLength(&st), 0);
  });
}

// Prepares first, because the server decides the kind of statement; the call can therefore raise
// what Prepare raises.
TIBSQLTypes TIBSQL::SQLType() {
  Prepare();
  switch (type_) {
  case isc_info_sql_stmt_select:
    return TIBSQLTypes::Select;
  case isc_info_sql_stmt_insert:
    return TIBSQLTypes::Insert;
  case isc_info_sql_stmt_update:
    return TIBSQLTypes::Update;
  case isc_info_sql_stmt_delete:
    return TIBSQLTypes::Delete;
  case isc_info_sql_stmt_ddl:
    return TIBSQLTypes::DDL;
  case isc_info_sql_stmt_get_segment:
    return TIBSQLTypes::GetSegment;
  case isc_info_sql_stmt_put_segment:
    return TIBSQLTypes::PutSegment;
  case isc_info_sql_stmt_exec_procedure:
    return TIBSQLTypes::ExecProcedure;
  case isc_info_sql_stmt_start_trans:
    return TIBSQLTypes::StartTransaction;
  case isc_info_sql_stmt_commit:
    return TIBSQLTypes::Commit;
  case isc_info_sql_stmt_rollback:
    return TIBSQLTypes::Rollback;
  case isc_info_sql_stmt_select_for_upd:
    return TIBSQLTypes::SelectForUpdate;
  case isc_info_sql_stmt_set_generator:
    return TIBSQLTypes::SetGenerator;
  case isc_info_sql_stmt_savepoint:
    return TIBSQLTypes::SavePoint;
  default:
    return TIBSQLTypes::Unknown;
  }
}

std::string TIBSQL::Plan() {
  Prepare();
  return guarded([&] {
    Status st;
    // The false asks for the short form of the plan rather than the detailed one.
    const char *plan = statement_->getPlan(&st, false);
    return plan ? detail::toUtf8(plan, preparedOn_->CharSet()) : std::string();
  });
}

// Asks the server for the counts of the last execution and adds up inserted, updated and deleted
// rows: 2 inserts and 3 updates give 5. Without a prepared statement the answer is 0.
int64_t TIBSQL::RowsAffected() {
  if (!statement_) return 0;
  const unsigned char items[] = {isc_info_sql_records};
  unsigned char buffer[128] = {};
  guarded([&] {
    Status st;
    statement_->getInfo(&st, sizeof(items), items, sizeof(buffer), buffer);
  });
  if (buffer[0] != isc_info_sql_records) return 0;
  int64_t result = 0;
  // Skips the leading item byte and its two length bytes. What follows are groups of one item
  // byte, a two-byte length and the count, closed by isc_info_end.
  const unsigned char *p = buffer + 3;
  while (p < buffer + sizeof(buffer) && *p != isc_info_end) {
    const unsigned char item = *p++;
    const unsigned len = unsigned(isc_vax_integer(reinterpret_cast<const ISC_SCHAR *>(p), 2));
    p += 2;
    const int64_t count = isc_portable_integer(p, short(len));
    p += len;
    if (item == isc_info_req_insert_count || item == isc_info_req_update_count ||
        item == isc_info_req_delete_count)
      result += count;
  }
  return result;
}

// Builds the input message in two passes: the first chooses a wire type for each slot, the second
// writes the values at the offsets that result. Prepare must have run. The caller owns the
// returned metadata and releases it, also when this method throws after setting it; without
// parameters it stays null.
void TIBSQL::bindInput(std::vector<unsigned char> &buffer, IMessageMetadata *&metadata) {
  metadata = nullptr;
  TIBDatabase *db = preparedOn_;
  TIBTransaction *tr = effectiveTransaction();
  const unsigned count = unsigned(slotParam_.size());
  if (count == 0) return;
  guarded([&] {
    Status st;
    IMetadataBuilder *builder = inMeta_->getBuilder(&st);
    std::vector<std::string> texts(count);
    try {
      for (unsigned k = 0; k < count; ++k) {
        const TIBParam &p = params_[slotParam_[k]];
        const TVariant &v = p.value_;
        const unsigned target = p.type_.SQLType;
        // The type of the value, not that of the column, chooses the wire type, and the server
        // converts. A null keeps the described type, since just its flag is sent.
        switch (v.Type()) {
        case TVarType::Null:
          break;
        case TVarType::Integer:
          builder->setType(&st, k, SQL_INT64);
          // The described scale must be reset. For a NUMERIC column with scale -2 an integer 5
          // would otherwise be read as 0.05.
          builder->setScale(&st, k, 0);
          builder->setLength(&st, k, 8);
          break;
        case TVarType::Float:
          builder->setType(&st, k, SQL_DOUBLE);
          builder->setScale(&st, k, 0);
          builder->setLength(&st, k, 8);
          break;
        case TVarType::DateTime:
          builder->setType(&st, k, SQL_TIMESTAMP);
          builder->setLength(&st, k, 8);
          break;
        case TVarType::Boolean:
          if (target == SQL_BOOLEAN) {
            builder->setType(&st, k, SQL_BOOLEAN);
            builder->setLength(&st, k, 1);
          } else {
            // For a target that is not BOOLEAN the value travels as the integer 1 or 0.
            builder->setType(&st, k, SQL_INT64);
            builder->setScale(&st, k, 0);
            builder->setLength(&st, k, 8);
          }
          break;
        case TVarType::String:
        case TVarType::Bytes: {
          const bool binary = v.Type() == TVarType::Bytes;
          // A blob slot keeps its type, since the message holds only a blob id; the content waits
          // in texts for the second pass.
          if (target == SQL_BLOB) {
            texts[k] = v.AsString();
            if (!binary && p.type_.SubType == 1) builder->setCharSet(&st, k, detail::CS_UTF8);
            break; // a blob id, written below
          }
          unsigned cs = detail::CS_UTF8;
          texts[k] = v.AsString();
          if (binary || p.type_.CharSet == detail::CS_OCTETS) {
            cs = detail::CS_OCTETS;
          } else if (p.type_.CharSet == detail::CS_NONE && (target == SQL_TEXT || target == SQL_VARYING)) {
            // A column without character set stores the bytes of the connection's set.
            cs = detail::CS_NONE;
            texts[k] = detail::fromUtf8(texts[k], db->CharSet());
          }
          if (texts[k].size() > 32765) throw EIBClientError("String parameter too long");
          builder->setType(&st, k, SQL_VARYING);
          builder->setCharSet(&st, k, cs);
          // Declares at least one byte even for an empty string; the length prefix written later
          // still says 0.
          builder->setLength(&st, k, unsigned(std::max<size_t>(texts[k].size(), 1)));
          break;
        }
        }
      }
      metadata = builder->getMetadata(&st);
    } catch (...) {
      builder->release();
      throw;
    }
    builder->release();
    // Offsets and message length are final only after the whole set of types has been chosen,
    // which is why the values are written in a second pass.
    buffer.assign(metadata->getMessageLength(&st), 0);
    for (unsigned k = 0; k < count; ++k) {
      const TIBParam &p = params_[slotParam_[k]];
      const TVariant &v = p.value_;
      unsigned char *data = buffer.data() + metadata->getOffset(&st, k);
      short *nullFlag = reinterpret_cast<short *>(buffer.data() + metadata->getNullOffset(&st, k));
      if (v.IsNull()) {
        *nullFlag = -1;
        continue;
      }
      *nullFlag = 0;
      const unsigned type = baseType(metadata->getType(&st, k));
      switch (type) {
      case SQL_INT64: {
        const int64_t x = v.Type() == TVarType::Boolean ? (v.AsBoolean() ? 1 : 0) : v.AsInt64();
        std::memcpy(data, &x, 8);
        break;
      }
      case SQL_DOUBLE: {
        const double x = v.AsFloat();
        std::memcpy(data, &x, 8);
        break;
      }
      case SQL_BOOLEAN:
        *data = v.AsBoolean() ? 1 : 0;
        break;
      case SQL_TIMESTAMP: {
        const double dt = v.AsDateTime();
        // floor keeps the time part non-negative: 1.5 gives day 15019 and 432000000 units, and
        // -0.25 gives day 15017 and 648000000 units.
        const double whole = std::floor(dt);
        ISC_TIMESTAMP ts;
        ts.timestamp_date = ISC_DATE(int(whole) + kDelphiToIscDays);
        ts.timestamp_time = ISC_TIME(std::llround((dt - whole) * kIscTimeUnitsPerDay) % 864000000LL);
        std::memcpy(data, &ts, sizeof(ts));
        break;
      }
      case SQL_VARYING: {
        // A VARYING value is a two-byte length followed by the bytes, without a terminator.
        const unsigned short len = static_cast<unsigned short>(texts[k].size());
        std::memcpy(data, &len, 2);
        std::memcpy(data + 2, texts[k].data(), len);
        break;
      }
      case SQL_BLOB: {
        ISC_QUAD id;
        // Content is stored as a new blob in the executing transaction, and its id goes into the
        // message. An empty string makes an empty blob, not a null.
        IBlob *blob = db->Handle()->createBlob(&st, tr->Handle(), &id, 0, nullptr);
        try {
          const std::string &bytes = texts[k];
          // Segments are written in pieces of at most 32768 bytes: 70000 bytes go out as 32768,
          // 32768 and 4464.
          for (size_t pos = 0; pos < bytes.size(); pos += 32768) {
            const unsigned chunk = unsigned(std::min<size_t>(32768, bytes.size() - pos));
            blob->putSegment(&st, chunk, bytes.data() + pos);
          }
          blob->close(&st);
        } catch (...) {
          blob->release();
          throw;
        }
        std::memcpy(data, &id, sizeof(id));
        break;
      }
      default:
        throw EIBClientError("Unsupported parameter type");
      }
    }
  });
}

// Prepares if needed, drops an earlier cursor, binds the parameters and runs the statement. A
// SELECT opens a cursor and its first row is read at once, so the end-of-data flag is right
// immediately. A statement with output columns but no cursor delivers one row directly into
// outBuffer_.
void TIBSQL::ExecQuery() {
  Prepare();
  TIBTransaction *tr = effectiveTransaction();
  tr->EnsureActive();
  releaseCursor();
  eof_ = true;
  std::vector<unsigned char> inBuffer;
  IMessageMetadata *inMeta = nullptr;
  try {
    bindInput(inBuffer, inMeta);
    guarded([&] {
      Status st;
      if (type_ == isc_info_sql_stmt_select || type_ == isc_info_sql_stmt_select_for_upd) {
        cursor_ = statement_->openCursor(&st, tr->Handle(), inMeta, inMeta ? inBuffer.data() : nullptr,
                                         outMeta_, 0);
        cursorTransaction_ = tr;
      } else if (!fields_.empty()) {
        statement_->execute(&st, tr->Handle(), inMeta, inMeta ? inBuffer.data() : nullptr, outMeta_,
                            outBuffer_.data());
      } else {
        statement_->execute(&st, tr->Handle(), inMeta, inMeta ? inBuffer.data() : nullptr, nullptr, nullptr);
      }
    });
  } catch (...) {
    // bindInput may have created the metadata before the failure, so it is released on this path
    // too.
    if (inMeta) inMeta->release();
    throw;
  }
  if (inMeta) inMeta->release();
  if (cursor_) {
    eof_ = !fetchRow();
  } else if (!fields_.empty()) {
    // readRow opens blobs in cursorTransaction_, so it is set for this single row and cleared
    // again because no cursor exists.
    cursorTransaction_ = tr;
    readRow(outBuffer_.data());
    cursorTransaction_ = nullptr;
    eof_ = false;
  }
}

bool TIBSQL::Next() {
  // After a statement that returned its row without a cursor, the first Next ends here and reports
  // the end.
  if (!cursor_) {
    eof_ = true;
    return false;
  }
  eof_ = !fetchRow();
  return !eof_;
}

bool TIBSQL::fetchRow() {
  const int rc = guarded([&] {
    Status st;
    return cursor_->fetchNext(&st, outBuffer_.data());
  });
  if (rc != IStatus::RESULT_OK) {
    // At the end of data the cursor is closed at once and the fields become null, so the last row
    // does not linger in them.
    releaseCursor();
    for (auto &f : fields_)
      f.value_ = TVariant();
    return false;
  }
  readRow(outBuffer_.data());
  return true;
}

// Converts one message laid out by outMeta_ into the field values. Fixed-size values are copied
// out with memcpy, which needs no aligned address.
void TIBSQL::readRow(const unsigned char *buffer) {
  const unsigned connectionCharSet = preparedOn_->CharSet();
  guarded([&] {
    Status st;
    for (unsigned k = 0; k < fields_.size(); ++k) {
      TIBField &f = fields_[k];
      const short nullFlag = *reinterpret_cast<const short *>(buffer + outMeta_->getNullOffset(&st, k));
      if (nullFlag) {
        f.value_ = TVariant();
        continue;
      }
      const unsigned char *data = buffer + outMeta_->getOffset(&st, k);
      const TIBFieldType &t = f.type_;
      // Columns without a character set hold raw bytes, which are read as being in the
      // connection's set.
      const unsigned cs = t.CharSet == detail::CS_NONE ? connectionCharSet : t.CharSet;
      switch (t.SQLType) {
      case SQL_TEXT: {
        std::string bytes(reinterpret_cast<const char *>(data), t.Length);
        if (t.CharSet == detail::CS_OCTETS) {
          f.value_ = TVariant::FromBytes(bytes);
        } else {
          // CHAR arrives padded with blanks to its full byte length, which grew when UTF-8 was
          // requested. All trailing blanks are cut, including ones that were stored on purpose;
          // OCTETS columns keep every byte.
          while (!bytes.empty() && bytes.back() == ' ')
            bytes.pop_back();
          f.value_ = TVariant(detail::toUtf8(bytes, cs));
        }
        break;
      }
      case SQL_VARYING: {
        unsigned short len;
        std::memcpy(&len, data, 2);
        std::string bytes(reinterpret_cast<const char *>(data + 2), len);
        f.value_ =
            t.CharSet == detail::CS_OCTETS ? TVariant::FromBytes(bytes) : TVariant(detail::toUtf8(bytes, cs));
        break;
      }
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64: {
        int64_t v = 0;
        if (t.SQLType == SQL_SHORT) {
          int16_t x;
          std::memcpy(&x, data, 2);
          v = x;
        } else if (t.SQLType == SQL_LONG) {
          int32_t x;
          std::memcpy(&x, data, 4);
          v = x;
        } else {
          std::memcpy(&v, data, 8);
        }
        // The scale is a power of ten: 12345 with scale -2 becomes the floating-point value
        // 123.45, which can round beyond about 15 digits. With scale 0 the exact integer is kept.
        if (t.Scale < 0)
          f.value_ = TVariant(double(v) / double(pow10(-t.Scale)));
        else if (t.Scale > 0)
          f.value_ = TVariant(v * pow10(t.Scale));
        else
          f.value_ = TVariant(v);
        break;
      }
      case SQL_FLOAT: {
        float x;
        std::memcpy(&x, data, 4);
        f.value_ = TVariant(double(x));
        break;
      }
      case SQL_DOUBLE:
      case SQL_D_FLOAT: {
        double x;
        std::memcpy(&x, data, 8);
        f.value_ = TVariant(x);
        break;
      }
      case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, data, sizeof(ts));
        // Inverse of the conversion in bindInput: day 15020 with 432000000 units gives 2.5.
        f.value_ = TVariant::FromDateTime(double(int(ts.timestamp_date) - kDelphiToIscDays) +
                                          double(ts.timestamp_time) / kIscTimeUnitsPerDay);
        break;
      }
      case SQL_TYPE_DATE: {
        ISC_DATE d;
        std::memcpy(&d, data, sizeof(d));
        f.value_ = TVariant::FromDateTime(double(int(d) - kDelphiToIscDays));
        break;
      }
      case SQL_TYPE_TIME: {
        ISC_TIME tm;
        std::memcpy(&tm, data, sizeof(tm));
        // A time has no day part, so 06:00 becomes 216000000 / 864000000 = 0.25.
        f.value_ = TVariant::FromDateTime(double(tm) / kIscTimeUnitsPerDay);
        break;
      }
      case SQL_BOOLEAN:
        f.value_ = TVariant(*data != 0);
        break;
      case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, data, sizeof(id));
        // A blob id can only be opened within a transaction, so the one that produced the row is
        // preferred.
        TIBTransaction *tr = cursorTransaction_ ? cursorTransaction_ : effectiveTransaction();
        IBlob *blob = preparedOn_->Handle()->openBlob(&st, tr->Handle(), &id, 0, nullptr);
        std::string bytes;
        try {
          char chunk[32768];
          for (;;) {
            unsigned got = 0;
            const int rc = blob->getSegment(&st, sizeof(chunk), chunk, &got);
            // Only this code ends the loop. A segment longer than the chunk arrives in several
            // calls, and each part is appended.
            if (rc == IStatus::RESULT_NO_DATA) break;
            bytes.append(chunk, got);
          }
          blob->close(&st);
        } catch (...) {
          blob->release();
          throw;
        }
        // Just text blobs are converted to UTF-8, and with RawBlobs not even those; the others are
        // returned as bytes.
        f.value_ =
            t.SubType == 1 && !RawBlobs ? TVariant(detail::toUtf8(bytes, cs)) : TVariant::FromBytes(bytes);
        break;
      }
      default:
        f.value_ = TVariant(std::string("(ARRAY)"));
        break;
      }
    }
  });
}

const TIBField &TIBSQL::Fields(int index) const {
  if (index < 0 || index >= int(fields_.size()))
    throw EIBClientError("Field index out of range: " + std::to_string(index));
  return fields_[index];
}

const TIBField *TIBSQL::FindField(const std::string &name) const {
  // An exact match is tried first, because quoted names such as "Id" and "ID" may both be present.
  // Only then is ASCII case ignored. The pointer is valid until fields_ is rebuilt.
  for (const auto &f : fields_)
    if (f.name_ == name) return &f;
  for (const auto &f : fields_)
    if (platform::SameTextAscii(f.name_, name)) return &f;
  return nullptr;
}

const TIBField &TIBSQL::FieldByName(const std::string &name) const {
  const TIBField *f = FindField(name);
  if (!f) throw EIBClientError("Field \"" + name + "\" not found");
  return *f;
}

// Returns copies, so the row survives the next fetch, which overwrites the fields.
std::vector<TVariant> TIBSQL::RowValues() const {
  std::vector<TVariant> row;
  row.reserve(fields_.size());
  for (const auto &f : fields_)
    row.push_back(f.value_);
  return row;
}

int TIBSQL::ParamCount() {
  ProcessedSQL();
  // The server may know parameters that the text scan did not name, so a connected statement is
  // prepared before counting. Without a connection the count comes from the text alone.
  if (!statement_ && effectiveDatabase()->Connected()) Prepare();
  return int(params_.size());
}

// The index counts distinct parameters from 0, not question marks: in ":a, :b, :a" only 0 and 1
// are valid.
TIBParam &TIBSQL::Params(int index) {
  ParamCount();
  if (index < 0 || index >= int(params_.size()))
    throw EIBClientError("Parameter index out of range: " + std::to_string(index));
  return params_[index];
}

TIBParam &TIBSQL::ParamByName(const std::string &name) {
  // Scanning the text is enough here, so values can be set by name before connecting. An exact
  // name wins over one that differs only in ASCII case, so "id" finds ID.
  ProcessedSQL();
  for (auto &p : params_)
    if (p.name_ == name) return p;
  for (auto &p : params_)
    if (platform::SameTextAscii(p.name_, name)) return p;
  throw EIBClientError("Parameter \"" + name + "\" not found");
}

std::vector<std::string> TIBSQL::ParamNames() {
  ProcessedSQL();
  std::vector<std::string> names;
  // Names come in order of first use, with an empty string for each positional parameter.
  for (const auto &p : params_)
    names.push_back(p.name_);
  return names;
}

} // namespace vesk::fb
